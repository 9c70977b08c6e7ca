#include "modules/pending_output.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "modules/errors.hpp"

namespace larkvane {
namespace {

namespace fs = std::filesystem;

const std::string MARK = ".part-";
constexpr std::size_t TAG = 6;

bool tag_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string random_tag() {
  static const char chars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::random_device source;
  std::uniform_int_distribution<int> pick(0, 61);
  std::string tag;
  for (std::size_t i = 0; i < TAG; ++i) tag += chars[pick(source)];
  return tag;
}

// Whether `name` has the mark and a tag at `at`, after a stem of at least one character.
bool marked_at(const std::string& name, std::size_t at) {
  if (at == 0 || name.compare(at, MARK.size(), MARK) != 0) return false;
  for (std::size_t i = at + MARK.size(); i < at + MARK.size() + TAG; ++i)
    if (!tag_char(name[i])) return false;
  return true;
}

void lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) throw_os_error("lock");
}

bool same_file(int fd, const fs::path& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

PendingOutput::PendingOutput(const fs::path& dir, const std::string& name) : final_(dir / name) {
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = dir / (stem + MARK + random_tag() + ext);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw_os_error("create " + candidate.string());
    }
    try {
      lock(fd);
    } catch (...) {
      ::close(fd);
      throw;
    }
    // Another job's clean-up may have removed the fresh file before it was
    // locked; the lock only counts while the name still leads to it.
    if (same_file(fd, candidate)) {
      lock_ = fd;
      temporary_ = candidate;
      return;
    }
    ::close(fd);
  }
  throw OsError(EEXIST, "no free temporary name for " + final_.string());
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : final_(std::move(other.final_)),
      temporary_(std::move(other.temporary_)),
      lock_(std::exchange(other.lock_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

PendingOutput::~PendingOutput() {
  if (!committed_) ::unlink(temporary_.c_str());
  if (lock_ >= 0) ::close(lock_);
}

void PendingOutput::write(const std::function<void()>& writer) const {
  try {
    writer();
  } catch (const std::exception&) {
    check_room();
    throw;
  }
}

void PendingOutput::check_room() const {
  if (const int error = growth_error(temporary_)) throw OsError(error, "write " + temporary_.string());
}

void PendingOutput::commit() {
  if (::rename(temporary_.c_str(), final_.c_str()) != 0) throw_os_error("rename " + temporary_.string());
  committed_ = true;
  ::close(lock_);
  lock_ = -1;
}

std::optional<std::string> pending_final_name(const std::string& name) {
  const std::size_t tail = MARK.size() + TAG;
  if (name.size() > tail && marked_at(name, name.size() - tail)) return name.substr(0, name.size() - tail);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > tail && marked_at(name, dot - tail))
    return name.substr(0, dot - tail) + name.substr(dot);
  return std::nullopt;
}

bool remove_abandoned(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool removed = false;
  // Holding the lock while unlinking: the engine that made the file is gone,
  // or has yet to lock it and will see that its name is gone.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
    removed = ::unlink(path.c_str()) == 0 || errno == ENOENT;
  ::close(fd);
  return removed;
}

int growth_error(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return 0;
  }
  // A megabyte more, in blocks: a disk with a little room left takes the first
  // few and refuses the next.
  static const char zeros[1 << 16] = {};
  int error = 0;
  for (int block = 0; block < 16 && error == 0;) {
    if (::write(fd, zeros, sizeof zeros) >= 0) {
      ++block;
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  [[maybe_unused]] const int restored = ::ftruncate(fd, info.st_size);
  ::close(fd);
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? error : 0;
}

}  // namespace larkvane
