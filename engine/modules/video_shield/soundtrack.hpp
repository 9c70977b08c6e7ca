#pragma once
// The video job's soundtrack: the first audio stream extracted as 2-channel,
// 48000 Hz float WAV into the job's temporary folder, then cloaked with
// harmony when it was chosen. The soundtrack never fails the job: when it
// cannot be read or cloaked, a warning says so.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "modules/shield.hpp"
#include "modules/stages/stage_plan.hpp"
#include "modules/video_shield/video_commands.hpp"

namespace larkvane::video_shield {

inline constexpr const char* SOUNDTRACK_UNREADABLE = "Soundtrack could not be read; the output has no sound.";
inline constexpr const char* SOUNDTRACK_UNCHANGED = "Soundtrack left unchanged: ";

struct Soundtrack {
  std::optional<std::filesystem::path> file;  // what the encoder muxes; none for a silent output
  Json metrics = Json::object();              // "Audio SNR (dB)" when the soundtrack was cloaked
  int disk_error = 0;  // ENOSPC, EDQUOT or EFBIG when the extraction found no room for it
};

// Reports progress 2 and 4 through args.progress and adds at most one warning;
// when the extraction found no room in the temporary folder, the warning names
// that cause ("Soundtrack could not be read: No space left on device; the
// output has no sound."). Throws only when ffmpeg cannot be started, or for a
// failure of the audio cloak that is not a ValueError.
Soundtrack prepare_soundtrack(const Args& upload, std::optional<int> audio_index, const std::filesystem::path& temp,
                              const ProtectArgs& args, const stages::JobPlan& plan, std::vector<std::string>& warnings);

}  // namespace larkvane::video_shield
