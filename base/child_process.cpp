/*
 * Starts programs by fork and exec and follows them to their reaping. The ChildProcess constructor
 * fills a Launch before the fork, the child applies it in become_child, and a close-on-exec report
 * pipe carries back either an error number or, once exec has succeeded, a plain end of file.
 * read_output then drains the pipes and wait() collects the status. Live groups are kept in one
 * mutex-guarded registry, and a group has to be retired before its leader is reaped, since the
 * reaping frees the id.
 */
#include "base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

extern char** environ;

namespace larkvane {

Environment inherited_environment() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    // Entries without "=" or with an empty name are skipped. The split is at the first "=", so
    // "A=b=c" gives the pair ("A", "b=c").
    if (equals == std::string::npos || equals == 0) continue;
    env.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return env;
}

// The result points into `env`, so it holds only until the vector changes. With duplicate names
// the first one counts, the same one that set_variable replaces.
const std::string* find_variable(const Environment& env, const std::string& name) {
  for (const auto& [key, value] : env)
    if (key == name) return &value;
  return nullptr;
}

void set_variable(Environment& env, const std::string& name, const std::string& value) {
  for (auto& [key, old] : env) {
    if (key == name) {
      old = value;
      return;
    }
  }
  env.emplace_back(name, value);
}

std::string ExitStatus::text() const {
  if (exited) return "exit status: " + std::to_string(code);
  std::string out = "signal: " + std::to_string(signal);
  // sigabbrev_np gives null for a number it has no name for; the text then keeps the bare number.
  if (const char* name = sigabbrev_np(signal)) out += std::string(" (SIG") + name + ")";
  if (core_dumped) out += " (core dumped)";
  return out;
}

namespace {

// Built on first use, so a group may be made before this file's own statics would be ready. Where
// both locks are held, this one is taken before a group's mutex_.
std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<ProcessGroup*>& registry() {
  static std::set<ProcessGroup*> groups;
  return groups;
}

[[noreturn]] void fail(int error, const std::string& context) {
  throw std::system_error(error, std::system_category(), context);
}

// Storing -1 makes a second call do nothing, so explicit closes and destructors may overlap.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

struct PipePair {
  int read = -1, write = -1;
  ~PipePair() {
    close_fd(read);
    close_fd(write);
  }
};

void make_pipe(PipePair& p) {
  int fds[2];
  // The flag is set as the pipe is made; a later fcntl would leave a gap in which another thread's
  // fork and exec could inherit the ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno, "pipe");
  p.read = fds[0];
  p.write = fds[1];
}

// Opened at the first request and shared by all the streams that ask for it, hence read-write. It
// has to stay open until the fork.
struct NullDevice {
  int fd = -1;
  ~NullDevice() { close_fd(fd); }
  int get() {
    if (fd < 0) fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) fail(errno, "open /dev/null");
    return fd;
  }
};

// The descriptor that becomes one of the child's streams (-1: the parent's own).
int child_end(Stdio how, PipePair& pipe, NullDevice& null, bool child_reads) {
  switch (how) {
    case Stdio::Inherit:
      return -1;
    case Stdio::Null:
      return null.get();
    case Stdio::Pipe:
      make_pipe(pipe);
      return child_reads ? pipe.read : pipe.write;
  }
  return -1;
}

// The files that exec tries for `program`, as execvp does: a name with a "/"
// as it stands, any other in each folder of PATH (an empty entry is the
// working folder).
std::vector<std::string> exec_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> candidates;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing ":" still yields its empty last entry, and an empty
  // PATH yields one.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    // With PATH "/bin::/opt" and program "x" this gives "/bin/x", "./x" and "/opt/x".
    candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
    start = end + 1;
  }
  return candidates;
}

// Everything the child needs between fork and exec, made ready before the fork.
struct Launch {
  // The vector is owned here, but argv, envp and cwd point at storage that the constructor keeps
  // alive until after the fork; the child reads its own copy of that memory.
  std::vector<std::string> candidates;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: stay
  bool own_group;
  int streams[3];   // the descriptors for 0, 1 and 2; -1 keeps the parent's
  pid_t parent;
  int report;
};

// What the child does between fork and exec, with calls that are safe after a
// fork in a threaded program only. Ends in exec, or writes the error number to
// the report pipe and exits.
[[noreturn]] void become_child(const Launch& launch) {
  // Handlers do not survive exec, but one must not run in the child before it;
  // ignores do survive, and those the parent keeps for itself are undone.
  // Only the standard signals, 1 to 31: the C library keeps real-time ones for itself.
  for (int signal = 1; signal < 32; ++signal) {
    // The system refuses to change the action of these two.
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0) continue;
    const bool handled = now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL;
    if (handled || signal == SIGPIPE || signal == SIGXFSZ || signal == SIGCHLD) ::signal(signal, SIG_DFL);
  }
  // Unblocking comes after the loop above: a signal that reached the child while all were blocked
  // is delivered now and meets the default action, not a parent's handler.
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);

  // Each later step runs only while this is 0, so the first failure is the one reported.
  int error = 0;
  // The child dies with its parent, however the parent ends; a parent that
  // died before this line was reached can no longer send the signal.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
  if (error == 0 && ::getppid() != launch.parent) ::_exit(127);
  // Done before exec, so the group exists by the time the parent sees the report pipe close and
  // builds its ProcessGroup.
  if (error == 0 && launch.own_group && ::setpgid(0, 0) != 0) error = errno;
  for (int target = 0; target < 3 && error == 0; ++target) {
    const int fd = launch.streams[target];
    if (fd < 0) continue;
    // dup2 onto itself would keep the close-on-exec flag.
    if (fd == target ? ::fcntl(fd, F_SETFD, 0) != 0 : ::dup2(fd, target) < 0) error = errno;
  }
  // Comes before exec, so a relative PATH entry, such as "./x", is looked up in the child's new
  // folder.
  if (error == 0 && launch.cwd != nullptr && ::chdir(launch.cwd) != 0) error = errno;
  if (error == 0) {
    // execve returns only on failure. A missing candidate or a refused one leads on to the next,
    // any other error ends the search. A refusal is remembered: EACCES followed by ENOENT reports
    // EACCES, while ENOENT throughout reports ENOENT.
    bool denied = false;
    for (const auto& candidate : launch.candidates) {
      ::execve(candidate.c_str(), launch.argv, launch.envp);
      if (errno == EACCES) {
        denied = true;
      } else if (errno != ENOENT && errno != ENOTDIR) {
        break;
      }
    }
    error = denied && (errno == ENOENT || errno == ENOTDIR) ? EACCES : errno;
  }
  // A write this small goes into a pipe whole, so the parent never sees part of the number. _exit
  // then skips the exit handlers and buffered output copied from the parent.
  while (::write(launch.report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// si_status holds the exit code for CLD_EXITED and the signal number for a killed or dumped child,
// so si_code has to be tested first.
ExitStatus status_of(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.exited = true;
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
    status.core_dumped = info.si_code == CLD_DUMPED;
  }
  return status;
}

// Waits for the child's end; with WNOWAIT it stays unreaped, so that its
// process-group id stays reserved. Returns the error number, or 0.
int wait_for(pid_t pid, int flags, siginfo_t& info) {
  for (;;) {
    memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | flags) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ProcessGroup::ProcessGroup(pid_t pgid) : pgid_(pgid) {
  std::lock_guard lock(registry_mutex());
  registry().insert(this);
}

// Leaves the registry first, so kill_all_groups can't reach an object that is going away; the
// inner block drops that lock before the kill.
ProcessGroup::~ProcessGroup() {
  {
    std::lock_guard lock(registry_mutex());
    registry().erase(this);
  }
  kill();
}

// A negative id addresses the whole group. Testing retired_ and signalling under one lock keeps a
// kill from another thread from landing after retire() has returned and the id has been freed.
void ProcessGroup::kill() {
  std::lock_guard lock(mutex_);
  if (!retired_) ::kill(-pgid_, SIGKILL);
}

// A repeated call sends nothing, which lets read_output, kill() and wait() each retire the same
// group.
void ProcessGroup::retire() {
  std::lock_guard lock(mutex_);
  if (!retired_) ::kill(-pgid_, SIGKILL);
  retired_ = true;
}

// The registry lock is held for the whole loop, so a group being destroyed waits at its erase and
// the pointers stay valid.
void kill_all_groups() {
  std::lock_guard lock(registry_mutex());
  for (ProcessGroup* group : registry()) group->kill();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) fail(EINVAL, "spawn");
  Launch launch{};
  if (options.search_path) {
    launch.candidates = exec_candidates(argv[0]);
  } else {
    // Made absolute here: the child changes its working folder before exec.
    std::error_code ec;
    // An empty argv[0] and a failure of absolute() both end as an empty path, reported as ENOENT.
    const std::filesystem::path program =
        argv[0].empty() ? std::filesystem::path() : std::filesystem::absolute(argv[0], ec);
    if (program.empty()) fail(ENOENT, argv[0]);
    launch.candidates = {program.string()};
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  launch.argv = args.data();
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (options.env) {
    for (const auto& [name, value] : *options.env) env_text.push_back(name + "=" + value);
    // Pointers are taken only once env_text is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    launch.envp = envp.data();
  } else {
    launch.envp = environ;
  }
  const std::string cwd = options.cwd.string();
  launch.cwd = cwd.empty() ? nullptr : cwd.c_str();
  launch.own_group = options.own_group;

  // These own both ends of each pipe until the swaps below, so any throw before that closes them
  // all.
  PipePair in, out, err, report;
  NullDevice null;
  launch.streams[0] = child_end(options.in, in, null, true);
  launch.streams[1] = child_end(options.out, out, null, false);
  launch.streams[2] = child_end(options.err, err, null, false);
  make_pipe(report);
  launch.report = report.write;
  launch.parent = ::getpid();

  // No handler of the parent may run in the child before it has reset them.
  sigset_t all, mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &mask);
  pid_ = ::fork();
  if (pid_ == 0) become_child(launch);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (pid_ < 0) {
    reaped_ = true;
    fail(fork_error, "fork");
  }

  // While the parent held its own copy of the write end, the read below would never reach end of
  // file.
  close_fd(report.write);
  int error = 0;
  ssize_t got;
  while ((got = ::read(report.read, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  // A full number means that the child failed before or at exec. It is reaped here because no
  // destructor runs for a constructor that throws. End of file means that exec succeeded, or that
  // the child died without reporting, which wait() will then show.
  if (got == sizeof error) {
    reap(pid_);
    reaped_ = true;
    pid_ = -1;
    fail(error, argv[0]);
  }
  // The child called setpgid before its exec, so its pid already names the group. Where no pidfd
  // can be had, exit_fd_ is -1, which poll skips.
  if (options.own_group) {
    group_ = std::make_shared<ProcessGroup>(pid_);
    exit_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  // The parent's ends move into the members and -1 moves back. The child's ends close with the
  // pairs on return; otherwise the parent would hold a write end itself and never read an end of
  // file.
  std::swap(in_, in.write);
  std::swap(out_, out.read);
  std::swap(err_, err.read);
}

// The child is killed and reaped before its output pipes close, so it never writes to a pipe that
// has lost its reader.
ChildProcess::~ChildProcess() {
  close_stdin();
  if (!reaped_) kill();
  close_stdout();
  close_stderr();
  close_fd(exit_fd_);
}

void ChildProcess::close_stdin() { close_fd(in_); }
void ChildProcess::close_stdout() { close_fd(out_); }
void ChildProcess::close_stderr() { close_fd(err_); }

ExitStatus ChildProcess::wait() {
  if (reaped_) return status_;
  siginfo_t info;
  // For a leader this only observes the end, and the unreaped process keeps the id taken while the
  // group is killed; the reap comes last. Without a group this call reaps at once.
  const int error = wait_for(pid_, group_ ? WNOWAIT : 0, info);
  if (group_) group_->retire();
  // A failed wait leaves `exited` false, so success() is false too. reaped_ is set in either case,
  // and the pid is not used again.
  if (error != 0) {
    status_.wait_error = error;
  } else {
    status_ = status_of(info);
    if (group_) reap(pid_);
  }
  reaped_ = true;
  return status_;
}

// Ends in wait(), which stores the status, so a later wait() still tells which signal ended the
// child.
void ChildProcess::kill() {
  if (reaped_) return;
  if (group_) {
    group_->retire();
  } else {
    ::kill(pid_, SIGKILL);
  }
  wait();
}

void read_output(ChildProcess& child, const OutputSink& out, const OutputSink& err, const Interrupt& interrupt) {
  struct Stream {
    int fd;
    const OutputSink* sink;
  };
  Stream streams[2];
  int count = 0;
  if (child.stdout_fd() >= 0) streams[count++] = {child.stdout_fd(), &out};
  if (child.stderr_fd() >= 0) streams[count++] = {child.stderr_fd(), &err};
  int open = count;
  int exit_fd = child.group() ? child.exit_fd() : -1;
  char buffer[65536];
  while (open > 0) {
    // Room for two streams, the interrupt and the leader's exit. With only stdout piped, count is
    // 1, so these sit at 0, 1 and 2. poll ignores negative descriptors, so an ended stream can
    // keep its slot.
    pollfd fds[4];
    for (int i = 0; i < count; ++i) fds[i] = {streams[i].fd, POLLIN, 0};
    fds[count] = {interrupt.fd, POLLIN, 0};
    fds[count + 1] = {exit_fd, POLLIN, 0};
    if (::poll(fds, nfds_t(count + 2), -1) < 0) {
      if (errno == EINTR) continue;
      fail(errno, "poll");
    }
    // If this throws, the pipes stay open and the child unreaped, which is left to the owner of
    // `child`.
    if (interrupt.check) interrupt.check();
    if (fds[count + 1].revents != 0) {
      // The leader is gone; its id stays reserved while it is unreaped.
      child.group()->retire();
      // The descriptor stays readable from now on and would make every later poll return at once.
      exit_fd = -1;
    }
    for (int i = 0; i < count; ++i) {
      // POLLHUP may come without POLLIN once the last writer is gone; the read then returns 0 and
      // ends the stream.
      if (streams[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(streams[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // The chunk has been read even where there is no sink, so a full pipe can't stall the
        // child.
        if (*streams[i].sink) (*streams[i].sink)(std::string_view(buffer, std::size_t(n)));
      } else if (n == 0 || errno != EINTR) {
        streams[i].fd = -1;
        --open;
      }
    }
  }
  child.close_stdout();
  child.close_stderr();
}

// Output is drained before the wait: a child that has filled a pipe would otherwise block in its
// write while the parent waits for its end.
Captured run_captured(const std::vector<std::string>& argv, const ChildOptions& options,
                      const Interrupt& interrupt) {
  ChildProcess child(argv, options);
  Captured result;
  read_output(
      child, [&](std::string_view chunk) { result.out.append(chunk); },
      [&](std::string_view chunk) { result.err.append(chunk); }, interrupt);
  result.status = child.wait();
  return result;
}

std::string read_all(int fd) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, std::size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      fail(errno, "read");
    }
  }
  return data;
}

// A short write moves on and tries again: of 100000 bytes, a write of 65536 leaves 34464. EPIPE is
// seen only where SIGPIPE is ignored, blocked or handled; its default action ends the program
// first.
bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n > 0) {
      p += n;
      size -= std::size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EPIPE) {
      return false;
    } else {
      fail(errno, "write");
    }
  }
  return true;
}

bool on_search_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  for (const auto& candidate : exec_candidates(program)) {
    struct stat st;
    // The regular-file test is needed because X_OK on a folder only means that it may be searched.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace larkvane
