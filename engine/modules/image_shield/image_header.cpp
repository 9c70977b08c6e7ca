#include "modules/errors.hpp"
#include "modules/image_shield/image_shield.hpp"

namespace larkvane::image_shield {

ImageHeader read_image_header(const std::string&, const std::string&) { throw MissingComponent("image_shield"); }

}  // namespace larkvane::image_shield
