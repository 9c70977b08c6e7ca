#pragma once
// The `protect` command: one engine job in a job folder of the cache, every
// event relayed as it is read, the result placed beside the user's other files.

#include <filesystem>
#include <memory>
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

// Answers {"output": saved path, "thumb": kept thumbnail or null}; throws Failure.
// The job is in `jobs` from its checks until it answers.
Json protect(const Engine& engine, Jobs& jobs, Host& host, const ProtectCall& call);

}  // namespace larkvane::desktop
