#pragma once
// The video module: probe against the engine's caps, and the video job.

#include <cstdint>
#include <optional>
#include <string>

#include "modules/errors.hpp"
#include "modules/shield.hpp"

namespace larkvane::video_shield {

// An exact frame rate in lowest terms.
struct Rational {
  std::int64_t num = 0;
  std::int64_t den = 1;
};

struct VideoInfo {
  int index = 0;
  std::optional<int> audio_index;
  int width = 0;   // as displayed (swapped for a quarter-turn rotation)
  int height = 0;
  Rational fps;
  double seconds = 0.0;
  bool hdr = false;
};

// Runs ffprobe on the file; throws LimitError for a file outside the caps or
// unreadable, ValueError("could not read video"), or OsError when ffprobe
// cannot be started.
VideoInfo probe(const std::string& src, const std::string& ext);

ShieldResult protect(const ProtectArgs& args);

}  // namespace larkvane::video_shield
