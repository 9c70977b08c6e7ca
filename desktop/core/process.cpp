#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <thread>

#include "core/failure.hpp"

extern char** environ;

namespace larkvane::desktop {

Environment inherited_environment() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    env.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return env;
}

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
  if (const char* name = sigabbrev_np(signal)) out += std::string(" (SIG") + name + ")";
  if (core_dumped) out += " (core dumped)";
  return out;
}

namespace {

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<Group*>& registry() {
  static std::set<Group*> groups;
  return groups;
}

}  // namespace

Group::Group(pid_t pgid) : pgid_(pgid) {
  std::lock_guard lock(registry_mutex());
  registry().insert(this);
}

Group::~Group() {
  {
    std::lock_guard lock(registry_mutex());
    registry().erase(this);
  }
  kill();
}

void kill_all_groups() {
  std::lock_guard lock(registry_mutex());
  for (Group* group : registry()) group->kill();
}

void Group::kill() {
  std::lock_guard lock(mutex_);
  if (!retired_) ::kill(-pgid_, SIGKILL);
}

void Group::retire() {
  std::lock_guard lock(mutex_);
  if (!retired_) ::kill(-pgid_, SIGKILL);
  retired_ = true;
}

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// Makes a close-on-exec pipe; returns the error number, or 0.
int make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return 0;
}

// What the child does between fork and exec, with calls that are safe after a
// fork in a threaded program only: every text and descriptor is made ready
// before the fork. Ends in exec, or writes the error number to `report` and
// exits.
[[noreturn]] void become_child(const char* program, char* const* argv, char* const* envp, const char* cwd,
                               bool own_group, int null_fd, int out, int err, pid_t parent, int report) {
  // Ignored signals survive exec; a shell that ignores SIGPIPE must not pass that on.
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  // The child dies with the program, even when the program is killed; a
  // program that died before this line can no longer send the signal.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
  if (error == 0 && ::getppid() != parent) ::_exit(127);
  if (error == 0 && own_group && ::setpgid(0, 0) != 0) error = errno;
  const int streams[3] = {null_fd, out, err >= 0 ? err : null_fd};
  for (int target = 0; target < 3 && error == 0; ++target) {
    // dup2 onto itself would keep the close-on-exec flag.
    const int fd = streams[target];
    if (fd == target ? ::fcntl(fd, F_SETFD, 0) != 0 : ::dup2(fd, target) < 0) error = errno;
  }
  if (error == 0 && cwd != nullptr && ::chdir(cwd) != 0) error = errno;
  if (error == 0) {
    ::execve(program, argv, envp);
    error = errno;
  }
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Starts the command with standard input from the null device, standard output
// to `out` and standard error to `err` (-1: the null device). Returns the error
// number of a failed start, or 0.
int spawn(const Command& command, bool own_group, int out, int err, pid_t& pid) {
  std::error_code ec;
  const std::filesystem::path program =
      command.program.empty() ? command.program : std::filesystem::absolute(command.program, ec);
  if (program.empty()) return ENOENT;

  std::vector<std::string> argv_text{command.program.string()};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : command.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string cwd;
  if (command.cwd) cwd = std::filesystem::absolute(*command.cwd, ec).string();

  const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null.get() < 0) return errno;
  Pipe report;
  if (const int error = make_pipe(report); error != 0) return error;
  const pid_t parent = ::getpid();

  // No handler of the program may run in the child before exec.
  sigset_t all, mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &mask);
  pid = ::fork();
  if (pid == 0)
    become_child(program.c_str(), argv.data(), envp.data(), command.cwd ? cwd.c_str() : nullptr, own_group,
                 null.get(), out, err, parent, report.write.get());
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (pid < 0) return fork_error;

  report.write.reset();
  int error = 0;
  ssize_t got;
  while ((got = ::read(report.read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got != sizeof error) return 0;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  return error;
}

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

// Waits until the child has ended without reaping it, so that its process-group
// id stays reserved. Returns the error number, or 0.
int wait_unreaped(pid_t pid, siginfo_t& info) {
  for (;;) {
    memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void hand_on_lines(std::string& pending, const char* data, std::size_t size,
                   const std::function<void(const Json&)>& on_line) {
  pending.append(data, size);
  std::size_t start = 0;
  for (;;) {
    const auto end = pending.find('\n', start);
    if (end == std::string::npos) break;
    if (auto object = object_line(std::string_view(pending).substr(start, end - start))) on_line(*object);
    start = end + 1;
  }
  pending.erase(0, start);
}

// What the runner must undo when it leaves early (a callback threw, a thread
// could not start): kill the group before the leader is reaped, then reap.
struct RunGuard {
  pid_t pid;
  GroupRef group;
  Fd out, err, pidfd;
  std::thread drain;
  bool done = false;

  ~RunGuard() {
    if (done) return;
    group->retire();
    out.reset();
    if (drain.joinable()) drain.join();
    err.reset();
    reap(pid);
  }
};

}  // namespace

RunResult run_json_lines(const std::string& what, const Command& command,
                         const std::function<void(const GroupRef&)>& on_spawn,
                         const std::function<void(const Json&)>& on_line) {
  Pipe out, err;
  int error = make_pipe(out);
  if (error == 0) error = make_pipe(err);
  pid_t pid = -1;
  if (error == 0) error = spawn(command, true, out.write.get(), err.write.get(), pid);
  if (error != 0) return {std::nullopt, "could not start the " + what + ": " + system_text(error)};
  out.write.reset();
  err.write.reset();

  RunGuard run{pid, std::make_shared<Group>(pid), {}, {}, {}, {}};
  run.out.reset(out.read.release());
  run.err.reset(err.read.release());
  run.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  on_spawn(run.group);

  const int err_fd = run.err.release();
  try {
    run.drain = std::thread([err_fd] {
      char sink[8192];
      while (true) {
        const ssize_t n = ::read(err_fd, sink, sizeof sink);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      ::close(err_fd);
    });
  } catch (...) {
    ::close(err_fd);
    throw;
  }

  // When the leader exits, whatever it left in its group is killed at once (its
  // id is still reserved by the unreaped leader); the output is then read to its
  // end, which no leftover process can hold open any more.
  std::string pending;
  char buffer[8192];
  bool leader_gone = run.pidfd.get() < 0;
  for (;;) {
    if (!leader_gone) {
      pollfd fds[2] = {{run.out.get(), POLLIN, 0}, {run.pidfd.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        leader_gone = true;
      }
      if (fds[1].revents != 0) {
        leader_gone = true;
        run.group->retire();
      }
      if (fds[0].revents == 0) continue;
    }
    const ssize_t n = ::read(run.out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hand_on_lines(pending, buffer, static_cast<std::size_t>(n), on_line);
  }
  if (!pending.empty()) {
    if (auto object = object_line(pending)) on_line(*object);
  }
  run.out.reset();

  siginfo_t info;
  const int wait_error = wait_unreaped(pid, info);
  run.group->retire();
  run.drain.join();
  reap(pid);
  run.done = true;
  if (wait_error != 0) return {std::nullopt, what + ": " + system_text(wait_error)};
  return {status_of(info), {}};
}

std::optional<Captured> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) {
  Pipe out;
  if (make_pipe(out) != 0) return std::nullopt;
  Command command{program, args, std::nullopt, inherited_environment()};
  pid_t pid = -1;
  if (spawn(command, false, out.write.get(), -1, pid) != 0) return std::nullopt;
  out.write.reset();
  Captured captured;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(out.read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    captured.out.append(buffer, static_cast<std::size_t>(n));
  }
  out.read.reset();
  siginfo_t info;
  for (;;) {
    memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) == 0) break;
    if (errno != EINTR) return std::nullopt;
  }
  captured.status = status_of(info);
  return captured;
}

}  // namespace larkvane::desktop
