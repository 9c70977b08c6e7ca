#pragma once
// The one way both programs run another program: from an argument vector,
// never through a shell, with close-on-exec pipes, never outliving the program
// that started it.
//
// - A child gets SIGKILL when its parent dies, however the parent dies. That
//   parent-death signal is sent when the thread that started the child ends,
//   so a ChildProcess stays on the thread that made it until it is reaped.
// - A child still running when its ChildProcess goes out of scope is killed
//   (with its whole group when it leads one) and reaped.
// - A child stays in its parent's process group, so that whoever kills that
//   group ends it too, unless it is started as the leader of a group of its
//   own, which a shared ProcessGroup then owns.
// - A child starts with no signal blocked, with the default action for every
//   signal its parent handles and for SIGPIPE, SIGXFSZ and SIGCHLD (which a
//   program sets aside for its own writes and waits), while any other signal
//   that the parent was started with ignored (under nohup, as a background
//   job) stays ignored, as a shell passes it on.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkvane {

// A process environment as ordered (name, value) pairs.
using Environment = std::vector<std::pair<std::string, std::string>>;

// The program's own environment.
Environment inherited_environment();
const std::string* find_variable(const Environment& env, const std::string& name);
// Replaces the variable's value in place, or appends it.
void set_variable(Environment& env, const std::string& name, const std::string& value);

enum class Stdio { Null, Inherit, Pipe };

struct ChildOptions {
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Inherit;
  // The child's working folder; empty: the parent's.
  std::filesystem::path cwd;
  // argv[0] looked up on PATH as execvp does (a name holding "/" stands as it
  // is); otherwise argv[0] is a path, taken from the parent's working folder
  // whatever `cwd` says.
  bool search_path = true;
  // The child's whole environment; none: the parent's own.
  std::optional<Environment> env;
  // The child leads a new process group (ChildProcess::group()).
  bool own_group = false;
};

struct ExitStatus {
  bool exited = false;  // ended by exit() rather than by a signal
  int code = -1;        // exit code when exited
  int signal = 0;       // the signal that ended it otherwise
  bool core_dumped = false;
  int wait_error = 0;  // the error number when the child could not be waited for
  bool success() const { return exited && code == 0; }
  // "exit status: 3", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
  std::string text() const;
};

// The process group that a child leads. kill() signals the whole group;
// retire() kills it a last time and disarms it. The child's wait retires its
// group while the leader is still unreaped, because after the reaping the id
// may be reused by the system and must never be signalled again. The last
// reference that goes kills the group.
class ProcessGroup {
 public:
  explicit ProcessGroup(pid_t pgid);
  ~ProcessGroup();
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;

  pid_t pgid() const { return pgid_; }
  void kill();
  void retire();

 private:
  std::mutex mutex_;
  pid_t pgid_;
  bool retired_ = false;
};

using GroupRef = std::shared_ptr<ProcessGroup>;

// Kills every process group that a child still leads, whoever holds it.
void kill_all_groups();

class ChildProcess {
 public:
  // Starts the program; throws std::system_error when it cannot be started
  // (for a missing program the error number is ENOENT).
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Pipe ends on the parent's side; -1 where the stream is not a pipe or closed.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();
  void close_stdout();
  void close_stderr();

  // The group the child leads; null unless it was started with own_group.
  const GroupRef& group() const { return group_; }
  // Readable once a group leader has ended, before it is reaped; -1 for a
  // child without a group of its own, or where the system offers none.
  int exit_fd() const { return exit_fd_; }

  // Waits for the child to end and reaps it (once; later calls return the
  // same status). A leader's group is killed between its end and its reaping,
  // so nothing it left in the group outlives it.
  ExitStatus wait();
  // SIGKILL to the child, or to its whole group when it leads one, then reap.
  void kill();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1, exit_fd_ = -1;
  GroupRef group_;
  bool reaped_ = false;
  ExitStatus status_;
};

// Takes a chunk of a child's output as it arrives.
using OutputSink = std::function<void(std::string_view chunk)>;

// What may cut a wait short: `fd` becomes readable when the caller wants out,
// and `check`, called whenever the wait wakes, then throws.
struct Interrupt {
  int fd = -1;
  std::function<void()> check;
};

// Reads the child's standard output and error, those that are pipes, to their
// ends at once, so that neither can stall the other, and hands every chunk to
// its sink (a null sink drops it); the pipes are closed at their ends. When a
// group leader ends, its group is killed at once: nothing it left there can
// hold a pipe open and keep the reading going.
void read_output(ChildProcess& child, const OutputSink& out, const OutputSink& err, const Interrupt& interrupt = {});

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a program to its end and keeps its standard output and error where
// options make them pipes.
Captured run_captured(const std::vector<std::string>& argv, const ChildOptions& options,
                      const Interrupt& interrupt = {});

// Reads a descriptor to its end; throws std::system_error.
std::string read_all(int fd);
// Writes all of `size` bytes; false when the reader went away (EPIPE), and
// std::system_error for any other failure.
bool write_all(int fd, const void* data, std::size_t size);

// Whether an executable file of that name is found on PATH.
bool on_search_path(const std::string& program);

}  // namespace larkvane
