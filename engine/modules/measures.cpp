#include "modules/measures.hpp"

#include "modules/errors.hpp"

namespace larkvane {

std::string mmss(double) { throw MissingComponent("measures"); }
std::uint64_t seed_from(const std::string&) { throw MissingComponent("measures"); }
double psnr(std::span<const float>, std::span<const float>, double) { throw MissingComponent("measures"); }
double ssim(const Plane&, const Plane&, double) { throw MissingComponent("measures"); }
double shift(std::span<const float>, std::span<const float>) { throw MissingComponent("measures"); }

}  // namespace larkvane
