#include "modules/audio_shield/audio_shield.hpp"
#include "modules/errors.hpp"

namespace larkvane::audio_shield {

ShieldResult protect(const ProtectArgs&) { throw MissingComponent("audio_shield"); }

}  // namespace larkvane::audio_shield
