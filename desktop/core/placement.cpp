#include "core/placement.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8.hpp"
#include "core/failure.hpp"

namespace larkvane::desktop {

namespace fs = std::filesystem;

std::optional<fs::path> absolute(const std::string& text) {
  if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(text);
}

RemoveOnDrop::~RemoveOnDrop() {
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::optional<std::string> output_ext(const std::string& name) {
  const std::string prefix = "protected.";
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 8) return std::nullopt;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string ext = name.substr(prefix.size());
  for (const char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  return ext;
}

std::string file_stem_text(const fs::path& input) {
  const std::string text = input.string();
  std::string name = text.substr(text.find_last_of('/') == std::string::npos ? 0 : text.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") return "file";
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return utf8_lossy(name);
}

namespace {

// Copies `source` into `out`, the claimed file's own descriptor; the error
// number, or 0.
int copy_into(const fs::path& source, int out) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int error = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error = errno;
        break;
      }
      done += w;
    }
    if (error != 0) break;
  }
  ::close(in);
  return error;
}

// The longest file name the folder's file system takes, in bytes.
std::size_t name_limit(const fs::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// The stem (valid UTF-8) cut to at most `room` bytes on a character boundary.
std::string stem_within(const std::string& stem, std::size_t room) {
  if (stem.size() <= room) return stem;
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xc0) == 0x80) --end;
  return stem.substr(0, end);
}

}  // namespace

fs::path move_unique(const fs::path& source, const fs::path& folder, const std::string& stem, const std::string& ext) {
  const std::size_t limit = name_limit(folder);
  for (int n = 1; n <= 9999; ++n) {
    // A long stem gives way, so that the suffix, the counter and the extension stay whole.
    const std::string tail = n == 1 ? "-protected." + ext : "-protected (" + std::to_string(n) + ")." + ext;
    const std::string name = stem_within(stem, limit > tail.size() ? limit - tail.size() : 0) + tail;
    const fs::path candidate = folder / name;
    // The claim is also the copy's target: in a folder that others may write, the
    // name could meanwhile point elsewhere, the descriptor cannot.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw Failure(system_text(errno));
    }
    if (::rename(source.c_str(), candidate.c_str()) == 0) {
      ::close(fd);
      return candidate;
    }
    // Another volume: copy, then drop the source. Once the copy is complete the
    // saved file is the result; a source that cannot be deleted stays behind in
    // the job folder, whose guard removes it.
    int error = copy_into(source, fd);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      ::unlink(candidate.c_str());
      throw Failure(system_text(error));
    }
    ::unlink(source.c_str());
    return candidate;
  }
  throw Failure("too many files with this name");
}

void remove_stale_job_folders(const fs::path& cache_dir) {
  std::error_code ec;
  fs::remove_all(cache_dir / "jobs", ec);
}

}  // namespace larkvane::desktop
