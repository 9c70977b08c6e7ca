/*
 * Opens a file once and reads its kind, size and location from the descriptor. An OpenFile owns
 * that descriptor; moving from it or calling release leaves -1 behind, which the destructor skips,
 * so no descriptor is closed twice.
 */
#include "shell/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

namespace larkvane::shell {
namespace fs = std::filesystem;

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

int OpenFile::release() { return std::exchange(fd_, -1); }

std::optional<OpenFile> open_regular_file(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for its writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Owned from here on, so each early return below closes it.
  OpenFile file(fd, 0, {});
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::error_code ec;
  // On Linux this entry links to the opened file's real location, with links in parent folders
  // resolved.
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || !real.is_absolute()) return std::nullopt;
  return OpenFile(file.release(), static_cast<std::uint64_t>(st.st_size), std::move(real));
}

}  // namespace larkvane::shell
