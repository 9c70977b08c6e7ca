/*
 * Extracts one audio stream to a WAV and, when harmony was chosen, runs the audio job on that WAV.
 * track.file moves forward only after a stage succeeds, so a failed extraction leaves it empty and
 * a refused cloak leaves the plain WAV. A ValueError becomes a warning here; other exceptions
 * reach the caller.
 */
#include "modules/video_shield/soundtrack.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "modules/audio_shield/audio_shield.hpp"
#include "modules/errors.hpp"
#include "modules/pending_output.hpp"
#include "modules/video_shield/ffmpeg.hpp"

namespace larkvane::video_shield {
namespace {

// The audio job's message up to its first ":".
std::string reason(const std::string& text) { return text.substr(0, text.find(':')); }

}  // namespace

Soundtrack prepare_soundtrack(const Args& upload, std::optional<int> audio_index, const std::filesystem::path& temp,
                              const ProtectArgs& args, const stages::JobPlan& plan, std::vector<std::string>& warnings) {
  Soundtrack track;
  if (!audio_index) return track;
  args.progress(2, "Reading the soundtrack");
  const std::filesystem::path wav = temp / "a.wav";
  try {
    run(extraction_args(upload, *audio_index, ffmpeg_path(wav)));
  } catch (const ValueError&) {
    // Zero selects the general warning; a nonzero code also makes decode() check the output's
    // room.
    track.disk_error = growth_error(wav);
    if (track.disk_error != 0) {
      warnings.push_back("Soundtrack could not be read: " + OsError(track.disk_error, "").system_text() +
                         "; the output has no sound.");
    } else {
      warnings.emplace_back(SOUNDTRACK_UNREADABLE);
    }
    return track;
  }
  track.file = wav;
  if (!plan.chosen("harmony")) return track;

  args.progress(4, "Cloaking the soundtrack");
  try {
    const std::filesystem::path folder = temp / "a";
    // mkdir fails on an existing folder too, so temp must not already hold an "a".
    if (::mkdir(folder.c_str(), 0700) != 0) throw_os_error("mkdir");
    ProtectArgs audio;
    audio.src = wav.string();
    audio.out_dir = folder.string();
    audio.methods = {"harmony"};
    audio.intensity = plan.eps.at("harmony");
    audio.target = args.target;
    audio.fmt = "lossless";
    ShieldResult cloaked = audio_shield::protect(audio);
    Json metrics = Json::object();
    // Only the SNR is taken over, under a name that marks it as the audio's.
    if (cloaked.metrics.contains("SNR (dB)")) metrics["Audio SNR (dB)"] = cloaked.metrics["SNR (dB)"];
    track.file = folder / cloaked.output;
    track.metrics = std::move(metrics);
  } catch (const ValueError& refused) {
    warnings.push_back(SOUNDTRACK_UNCHANGED + reason(refused.what()));
  }
  return track;
}

}  // namespace larkvane::video_shield
