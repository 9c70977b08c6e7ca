#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0)
    posix_spawn_file_actions_adddup2(&actions, err, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string cwd;
  if (command.cwd) {
    cwd = std::filesystem::absolute(*command.cwd, ec).string();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, reset;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Ignored signals survive exec; a shell that ignores SIGPIPE must not pass that on.
  sigemptyset(&reset);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&reset, sig);
  posix_spawnattr_setsigdefault(&attr, &reset);

  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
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
