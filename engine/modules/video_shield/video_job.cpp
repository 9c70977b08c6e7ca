#include "modules/video_shield/video_shield.hpp"

namespace larkvane::video_shield {

ShieldResult protect(const ProtectArgs&) { throw MissingComponent("video_shield"); }

}  // namespace larkvane::video_shield
