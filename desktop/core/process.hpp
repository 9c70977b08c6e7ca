#pragma once
// How the backend runs its children (engine requests and the add-on
// installer): each leads a process group of its own, owned by a shared
// ProcessGroup whose last release kills it with SIGKILL. Children are never
// asked to stop and nothing times out: every stop is that kill. A run keeps
// its thread until the child is reaped, so that the child's parent-death
// signal holds (base/child_process.hpp); the engine in turn takes its own
// children down with it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "core/json_text.hpp"

namespace larkvane::desktop {

// A prepared child: started from an argument list, never through a shell, with
// standard input from the null device.
struct Command {
  std::filesystem::path program;  // a path; never looked up on the search path
  std::vector<std::string> args;  // after the program
  std::optional<std::filesystem::path> cwd;
  Environment env;  // the child's whole environment
};

struct RunResult {
  std::optional<ExitStatus> status;  // none: `error` holds the runner's text
  std::string error;
};

// Starts `command` as the leader of a new process group, calls on_spawn once with
// its group, then on_line with every JSON object the child prints on standard
// output, in order. Standard error is drained and discarded. When the child has
// exited its group is killed and the child reaped. Errors:
// "could not start the <what>: <system text>", "<what>: <system text>".
RunResult run_json_lines(const std::string& what, const Command& command,
                         const std::function<void(const GroupRef&)>& on_spawn,
                         const std::function<void(const Json&)>& on_line);

}  // namespace larkvane::desktop
