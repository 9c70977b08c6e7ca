#pragma once
// A regular file opened once, so that what is checked is what is read: the
// checks look at the open descriptor, never at the name again.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace larkvane::shell {

class OpenFile {
 public:
  OpenFile(int fd, std::uint64_t size, std::filesystem::path path) : fd_(fd), size_(size), path_(std::move(path)) {}
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // Where the descriptor's file really lies, as the system names it.
  const std::filesystem::path& path() const { return path_; }
  // Hands the descriptor over; the caller closes it.
  int release();

 private:
  int fd_;
  std::uint64_t size_;
  std::filesystem::path path_;
};

// Opens `path` for reading when it names a regular file: a link in its last
// component is not followed, and a FIFO or device is refused without waiting
// for a writer. Nothing otherwise.
std::optional<OpenFile> open_regular_file(const std::filesystem::path& path);

}  // namespace larkvane::shell
