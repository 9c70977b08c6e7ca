#include "modules/random.hpp"

#include "modules/errors.hpp"

namespace larkvane {

Generator::Generator(std::uint64_t) { throw MissingComponent("random"); }
std::uint64_t Generator::next_uint64() { return 0; }
std::uint32_t Generator::next_uint32() { return 0; }
double Generator::random() { return 0; }
double Generator::uniform(double, double) { return 0; }
double Generator::standard_normal() { return 0; }
std::int64_t Generator::integers(std::int64_t, std::int64_t) { return 0; }

}  // namespace larkvane
