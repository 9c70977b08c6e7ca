#pragma once
// The one way the engine runs another program: from an argument vector, never
// through a shell, with close-on-exec pipes. Children stay in the engine's own
// process group, so that whoever kills the engine's group ends them too. A child
// that is still running when its ChildProcess goes out of scope is killed and
// reaped. Children also die when the engine dies, even by SIGKILL: each has a
// parent-death signal, which the system sends when the thread that started the
// child ends, so a ChildProcess is kept on the thread that made it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace larkvane {

enum class Stdio { Null, Inherit, Pipe };

struct ChildOptions {
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Inherit;
  std::string cwd;           // empty: the engine's working folder
  bool search_path = true;   // look argv[0] up on PATH (false: argv[0] is a path)
};

struct ExitStatus {
  bool exited = false;  // ended by exit() rather than by a signal
  int code = -1;        // exit code when exited
  int signal = 0;       // signal number otherwise
  bool success() const { return exited && code == 0; }
};

class ChildProcess {
 public:
  // Starts the program; throws OsError when it cannot be started (the system
  // text of, for instance, a missing program is "No such file or directory").
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Pipe ends on the engine's side; -1 where the stream is not a pipe or closed.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();
  void close_stdout();
  void close_stderr();

  // Waits for the child to end (once; later calls return the same status).
  ExitStatus wait();
  // SIGKILL, then reap.
  void kill();
  bool running() const { return !reaped_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
};

// Reads a descriptor to its end.
std::string read_all(int fd);
// Writes all of `size` bytes; returns false when the reader went away (EPIPE).
bool write_all(int fd, const void* data, std::size_t size);

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a program to its end, reading standard output (and standard error when
// options.err is Pipe) without deadlock. A stop signal throws Stopped.
Captured run_captured(const std::vector<std::string>& argv, const ChildOptions& options);

// Whether an executable file of that name is on PATH.
bool on_search_path(const std::string& program);

}  // namespace larkvane
