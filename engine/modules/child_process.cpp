#include "modules/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "modules/errors.hpp"

extern char** environ;

namespace larkvane {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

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

// Sets up one standard stream of the child. dup2 onto 0, 1 or 2 clears the
// close-on-exec flag for the child's copy only.
void plan_stream(FileActions& fa, Stdio how, int target, PipePair& pipe, bool child_reads) {
  switch (how) {
    case Stdio::Inherit:
      break;
    case Stdio::Null:
      posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
      break;
    case Stdio::Pipe:
      make_pipe(pipe);
      posix_spawn_file_actions_adddup2(&fa.actions, child_reads ? pipe.read : pipe.write, target);
      break;
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) throw OsError(EINVAL, "spawn");
  FileActions fa;
  PipePair in, out, err;
  plan_stream(fa, options.in, 0, in, true);
  plan_stream(fa, options.out, 1, out, false);
  plan_stream(fa, options.err, 2, err, false);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa.actions, options.cwd.c_str());

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling, whatever the engine ignores.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  int rc = options.search_path ? posix_spawnp(&pid_, args[0], &fa.actions, &attr, args.data(), environ)
                               : posix_spawn(&pid_, args[0], &fa.actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    pid_ = -1;
    reaped_ = true;
    throw OsError(rc, argv[0]);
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
  pollfd fds[2];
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
  int open = count;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, nfds_t(count), -1) < 0) {
      if (errno == EINTR) continue;
      throw_os_error("poll");
    }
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
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace larkvane
