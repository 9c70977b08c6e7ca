#pragma once
// The audio job: decode, harmony cloak, research stages, encode, verify.
// args.ext is not used: the container is read from the file itself.

#include <string>

#include "modules/shield.hpp"

namespace larkvane::audio_shield {

inline constexpr const char* MP3_WARNING =
    "MP3 re-encoding discards masked components \u2014 the cloak may be largely removed. Prefer Lossless (FLAC). "
    "Metrics are measured before encoding.";

// Writes out_dir/protected.flac, .wav or .mp3 and returns its name, the
// metrics "SNR (dB)", "PSNR (dB)", "Masked bins (%)" (when measured),
// "SSIM (log-mel)" and "Embedding shift", and the warnings. Unreadable input and
// the length limits (2048 samples to 10 minutes) fail with a ValueError whose
// text is the user message, before any progress report; so does, as a
// LimitError, an input with more samples (channels × frames) than the job's
// memory budget (about 4 GB at its peak) holds. A failed call leaves no
// protected.* behind.
ShieldResult protect(const ProtectArgs& args);

// The engine's caps pre-check of an audio job: throws the LimitError of
// protect() when the header states more samples than the memory budget holds.
// A header that cannot be read is left to protect(), which reports it.
void check_caps(const std::string& src);

}  // namespace larkvane::audio_shield
