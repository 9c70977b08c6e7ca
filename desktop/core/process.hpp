#pragma once
// The one runner of the backend's child processes (engine requests and the
// add-on installer). A child leads a process group of its own; the group is
// owned by a shared Group whose last release kills it with SIGKILL. Children
// are never asked to stop and nothing times out: every stop is that kill.
// Every child also gets SIGKILL when the program dies, however it dies (a
// parent-death signal, which the system sends when the thread that started the
// child ends: each run keeps its thread until the child is reaped). The engine
// in turn takes its own children down with it.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_text.hpp"

namespace larkvane::desktop {

// A process environment as ordered (name, value) pairs.
using Environment = std::vector<std::pair<std::string, std::string>>;

Environment inherited_environment();
const std::string* find_variable(const Environment& env, const std::string& name);
// Replaces the variable's value in place, or appends it.
void set_variable(Environment& env, const std::string& name, const std::string& value);

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code when exited
  int signal = 0;
  bool core_dumped = false;
  bool success() const { return exited && code == 0; }
  // "exit status: 3", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
  std::string text() const;
};

// A prepared child: started from an argument list, never through a shell, with
// standard input from the null device.
struct Command {
  std::filesystem::path program;  // a path; never looked up on the search path
  std::vector<std::string> args;  // after the program
  std::optional<std::filesystem::path> cwd;
  Environment env;  // the child's whole environment
};

// One child's process group. kill() signals the whole group; retire() kills it a
// last time and disarms it: the runner retires the group while its leader is
// still unreaped, after which the id may be reused by the system and must never
// be signalled again.
class Group {
 public:
  explicit Group(pid_t pgid);
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  pid_t pgid() const { return pgid_; }
  void kill();
  void retire();

 private:
  std::mutex mutex_;
  pid_t pgid_;
  bool retired_ = false;
};

using GroupRef = std::shared_ptr<Group>;

// Kills every process group that a run still leads, whoever holds it: at the end
// of the program no child may outlive it, a probe's or the method list's no more
// than a job's.
void kill_all_groups();

struct RunResult {
  std::optional<ExitStatus> status;  // none: `error` holds the runner's text
  std::string error;
};

// Starts `command` as the leader of a new process group, calls on_spawn once with
// its Group, then on_line with every JSON object the child prints on standard
// output, in order. Standard error is drained on a thread and discarded. When
// the child has exited its group is killed and the child reaped. Errors:
// "could not start the <what>: <system text>", "<what>: <system text>".
RunResult run_json_lines(const std::string& what, const Command& command,
                         const std::function<void(const GroupRef&)>& on_spawn,
                         const std::function<void(const Json&)>& on_line);

struct Captured {
  ExitStatus status;
  std::string out;
};

// Runs a program to its end with standard input and error on the null device,
// capturing standard output; no process group of its own. None when it cannot
// be started or waited for.
std::optional<Captured> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace larkvane::desktop
