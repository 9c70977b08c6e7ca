#pragma once
// The `protect` command: one engine job in a job folder of the cache, every
// event relayed as it is read, the result placed beside the user's other files.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/engine.hpp"
#include "core/host.hpp"
#include "core/jobs.hpp"
#include "core/json_text.hpp"

namespace larkvane::desktop {

// The job options as the interface sends them (the engine validates the values).
struct JobOptions {
  std::string type;
  std::vector<std::string> methods;
  double intensity = 0;
  std::vector<std::pair<std::string, double>> intensities;  // absent or null: none
  std::vector<std::vector<double>> regions;                 // absent or null: none
  std::string target;
  std::string format;
};

// Reads the `options` argument; throws std::invalid_argument with the reason
// ("missing field `type`", "invalid type: ...") when it does not convert.
JobOptions parse_job_options(const Json& options);

// The engine's job-mode command line, one argument per option.
std::vector<std::string> engine_job_args(const std::filesystem::path& input, const std::filesystem::path& out,
                                         const std::string& job, const JobOptions& options);

struct ProtectCall {
  std::string job;
  std::string input;
  std::string out_dir;
  std::shared_ptr<Channel> on_event;
  JobOptions options;
};

// A protect call that passed its checks. Its job is in the job table until
// leave() (or the destructor) takes it out.
class ProtectJob {
 public:
  ProtectJob(Jobs& jobs, SlotRef slot, ProtectCall call, std::filesystem::path input,
             std::filesystem::path out_dir, std::filesystem::path cache_dir);
  ~ProtectJob() { leave(); }
  ProtectJob(const ProtectJob&) = delete;
  ProtectJob& operator=(const ProtectJob&) = delete;

  const SlotRef& slot() const { return slot_; }
  // The engine's run in a job folder, every event relayed as it is read, and the
  // result placed: {"output": saved path, "thumb": kept thumbnail or null}.
  // Throws Failure.
  Json run(const Engine& engine, Host& host) const;
  // Takes the job out of the table, once; its call answers after that.
  void leave();

 private:
  Jobs& jobs_;
  SlotRef slot_;
  ProtectCall call_;
  std::filesystem::path input_;
  std::filesystem::path out_dir_;
  std::filesystem::path cache_dir_;
  std::once_flag left_;
};

// The checks of a protect call, in order, then the job's registration; throws
// Failure with the text of the first that fails. Nothing is made on disk here:
// the output folder is created when there is a result to place in it.
std::shared_ptr<ProtectJob> accept_protect(Jobs& jobs, Host& host, ProtectCall call);

}  // namespace larkvane::desktop
