#pragma once
// The engine's job mode: checks, caps pre-check, the job module's call, the
// thumbnail and the final `done` event.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/shield.hpp"

namespace larkvane::cli {

struct JobPaths {
  std::string input;
  std::string out_dir;
  std::vector<std::string> options;  // every other argument, in order
};

// Splits `--input PATH --out DIR` from the job options; throws BadArgs.
JobPaths split_job_args(const std::vector<std::string>& argv);

// What a job calls outside the command line: the job modules, the caps
// pre-checks of audio and video and the thumbnail writer. Tests put fakes in
// their place.
struct JobServices {
  std::function<ShieldResult(const ProtectArgs&)> protect_image;
  std::function<ShieldResult(const ProtectArgs&)> protect_audio;
  std::function<ShieldResult(const ProtectArgs&)> protect_video;
  std::function<void(const std::string& src)> check_audio;
  std::function<void(const std::string& src, const std::string& ext)> probe_video;
  std::function<void(const std::string& output, const std::string& thumb, const std::string& kind,
                     const BasicImage<std::uint8_t>& decoded)>
      write_thumb;
};

// The engine's own modules.
const JobServices& engine_services();

// Runs one job from the whole argument vector; returns the exit status.
int run_job(const std::vector<std::string>& argv, const JobServices& services = engine_services());

// The caps pre-check: (scope, text) when the engine refuses the file. A video
// is probed, an audio file's header held to the audio job's memory budget;
// other failures of the probe pass through.
std::optional<std::pair<std::string, std::string>> over_limit(const std::string& kind, const std::string& src,
                                                              const std::string& ext,
                                                              const JobServices& services = engine_services());

// Removes "protected.*" and "thumb.jpg" (links and regular files only) from the
// output folder, and the temporary files of those that an engine which died
// left behind; a temporary file that a running job still writes stays. Throws
// OsError when one cannot be removed.
void clear(const std::string& out_dir);

// Metrics as the done event carries them: numbers rounded to 4 decimals (ties
// on the exact double value, to even), non-finite numbers null, other values as
// they are.
Json clean_metrics(const Json& metrics);

// The job's progress callback: writes one progress event per call, with the
// percentage truncated and never below the highest one written so far.
class ProgressReporter {
 public:
  void operator()(double percent, const std::string& text);

 private:
  std::int64_t state_ = 0;
};

}  // namespace larkvane::cli
