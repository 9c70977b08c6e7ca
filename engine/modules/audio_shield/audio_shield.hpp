#pragma once
// The audio job: decode, harmony cloak, research stages, encode, verify.
// args.ext is not used: the container is read from the file itself.

#include "modules/shield.hpp"

namespace larkvane::audio_shield {

ShieldResult protect(const ProtectArgs& args);

}  // namespace larkvane::audio_shield
