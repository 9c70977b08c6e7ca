#include "modules/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "modules/errors.hpp"
#include "modules/stop_signal.hpp"

extern char** environ;

namespace larkvane {
namespace {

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
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_os_error("pipe");
  p.read = fds[0];
  p.write = fds[1];
}

struct NullDevice {
  int fd = -1;
  ~NullDevice() { close_fd(fd); }
  int get() {
    if (fd < 0) fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) throw_os_error("open /dev/null");
    return fd;
  }
};

// The descriptor that becomes the child's stream `target` (-1: the engine's own).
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
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
    start = end + 1;
  }
  return candidates;
}

// Everything the child does between fork and exec, with calls that are safe
// after a fork in a threaded process only. `streams` are the descriptors for
// 0, 1 and 2. Ends in exec, or writes the error number to `report` and exits.
[[noreturn]] void become_child(const std::vector<std::string>& candidates, char* const* argv, const int streams[3],
                               const char* cwd, pid_t parent, const sigset_t& mask, int report) {
  // The engine's handlers and ignored signals are its own: the child starts
  // with default handling, as from a shell. The stop signals stay ignored when
  // the engine was started with them ignored.
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) ::signal(signal, SIG_DFL);
  }
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);

  int error = 0;
  // The child dies with the engine, however the engine ends; an engine that
  // died before this line was reached can no longer send the signal.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
  if (error == 0 && ::getppid() != parent) ::_exit(127);
  for (int target = 0; target < 3 && error == 0; ++target) {
    const int fd = streams[target];
    if (fd < 0) continue;
    // dup2 onto itself would keep the close-on-exec flag.
    if (fd == target ? ::fcntl(fd, F_SETFD, 0) != 0 : ::dup2(fd, target) < 0) error = errno;
  }
  if (error == 0 && cwd != nullptr && ::chdir(cwd) != 0) error = errno;
  if (error == 0) {
    bool denied = false;
    for (const auto& candidate : candidates) {
      ::execve(candidate.c_str(), argv, environ);
      if (errno == EACCES) {
        denied = true;
      } else if (errno != ENOENT && errno != ENOTDIR) {
        break;
      }
    }
    error = denied && (errno == ENOENT || errno == ENOTDIR) ? EACCES : errno;
  }
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) throw OsError(EINVAL, "spawn");
  const std::vector<std::string> candidates =
      options.search_path ? exec_candidates(argv[0]) : std::vector<std::string>{argv[0]};
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  PipePair in, out, err, report;
  NullDevice null;
  const int streams[3] = {child_end(options.in, in, null, true), child_end(options.out, out, null, false),
                          child_end(options.err, err, null, false)};
  make_pipe(report);
  const pid_t parent = ::getpid();

  // No handler of the engine may run in the child before it has reset them.
  sigset_t all, mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &mask);
  pid_ = ::fork();
  if (pid_ == 0)
    become_child(candidates, args.data(), streams, options.cwd.empty() ? nullptr : options.cwd.c_str(), parent, mask,
                 report.write);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (pid_ < 0) {
    reaped_ = true;
    throw OsError(fork_error, "fork");
  }

  close_fd(report.write);
  int error = 0;
  ssize_t got;
  while ((got = ::read(report.read, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == sizeof error) {
    wait();
    pid_ = -1;
    throw OsError(error, argv[0]);
  }
  std::swap(in_, in.write);
  std::swap(out_, out.read);
  std::swap(err_, err.read);
}

ChildProcess::~ChildProcess() {
  close_stdin();
  if (!reaped_) kill();
  close_stdout();
  close_stderr();
}

void ChildProcess::close_stdin() { close_fd(in_); }
void ChildProcess::close_stdout() { close_fd(out_); }
void ChildProcess::close_stderr() { close_fd(err_); }

ExitStatus ChildProcess::wait() {
  if (reaped_) return status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) {
      reaped_ = true;
      return status_;
    }
  }
  reaped_ = true;
  if (WIFEXITED(raw)) {
    status_.exited = true;
    status_.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status_.signal = WTERMSIG(raw);
  }
  return status_;
}

void ChildProcess::kill() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  wait();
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
      throw_os_error("read");
    }
  }
  return data;
}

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
      throw_os_error("write");
    }
  }
  return true;
}

Captured run_captured(const std::vector<std::string>& argv, const ChildOptions& options) {
  ChildProcess child(argv, options);
  Captured result;
  pollfd fds[3];
  std::string* sinks[2];
  int count = 0;
  if (child.stdout_fd() >= 0) {
    fds[count] = {child.stdout_fd(), POLLIN, 0};
    sinks[count++] = &result.out;
  }
  if (child.stderr_fd() >= 0) {
    fds[count] = {child.stderr_fd(), POLLIN, 0};
    sinks[count++] = &result.err;
  }
  // A stop signal ends the wait; the child is killed on the way out.
  fds[count] = {stop_fd(), POLLIN, 0};
  int open = count;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, nfds_t(count + 1), -1) < 0) {
      if (errno == EINTR) continue;
      throw_os_error("poll");
    }
    throw_if_stopped();
    for (int i = 0; i < count; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  child.close_stdout();
  child.close_stderr();
  result.status = child.wait();
  return result;
}

bool on_search_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  for (const auto& candidate : exec_candidates(program)) {
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace larkvane
