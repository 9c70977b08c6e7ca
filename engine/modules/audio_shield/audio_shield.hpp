#pragma once
// The audio job: decode, harmony cloak, research stages, encode, verify.
// args.ext is not used: the container is read from the file itself.

#include "modules/shield.hpp"

namespace larkvane::audio_shield {

inline constexpr const char* MP3_WARNING =
    "MP3 re-encoding discards masked components \u2014 the cloak may be largely removed. Prefer Lossless (FLAC). "
    "Metrics are measured before encoding.";

// Writes out_dir/protected.flac, .wav or .mp3 and returns its name, the
// metrics "SNR (dB)", "PSNR (dB)", "Masked bins (%)" (when measured),
// "SSIM (log-mel)" and "Embedding shift", and the warnings. Unreadable input and
// the length limits (2048 samples to 10 minutes) fail with a ValueError whose
// text is the user message, before any progress report. A failed call leaves no
// protected.* behind.
ShieldResult protect(const ProtectArgs& args);

}  // namespace larkvane::audio_shield
