#pragma once
// The engine's job mode: checks, caps pre-check, the job module's call, the
// thumbnail and the final `done` event.

#include <cstdint>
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

// Runs one job from the whole argument vector; returns the exit status.
int run_job(const std::vector<std::string>& argv);

// The caps pre-check: (scope, text) when the engine refuses the file. Only a
// video is probed; other failures of the probe pass through.
std::optional<std::pair<std::string, std::string>> over_limit(const std::string& kind, const std::string& src,
                                                              const std::string& ext);

// Removes "protected.*" and "thumb.jpg" (links and regular files only) from the
// output folder; throws OsError when one cannot be removed.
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
