#include "modules/errors.hpp"
#include "modules/image_shield/image_shield.hpp"

namespace larkvane::image_shield {

ShieldResult protect(const ProtectArgs&) { throw MissingComponent("image_shield"); }

}  // namespace larkvane::image_shield
