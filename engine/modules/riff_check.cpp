/*
 * Walks the chunk headers of a RIFF WAVE file to find a chunk before "data" that runs past the
 * end. Both public overloads share this walk and differ in the callback that fetches bytes, from
 * memory or with pread. A header that cannot be read counts as fitting, so false always means an
 * overrun was found.
 */
#include "modules/riff_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>

namespace larkvane {
namespace {

using ReadAt = std::function<bool(std::uint64_t offset, unsigned char* out, std::size_t count)>;

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool chunks_fit(std::uint64_t size, const ReadAt& read_at) {
  unsigned char head[12];
  if (size < 12 || !read_at(0, head, 12)) return true;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return true;
  std::uint64_t offset = 12;
  // Real files have a handful of chunks; a long walk is a malformed file anyway.
  for (int chunks = 0; chunks < 4096 && offset + 8 <= size; ++chunks) {
    unsigned char chunk[8];
    if (!read_at(offset, chunk, 8)) return true;
    // The sample data may be cut short or sized "unknown" by streaming writers.
    if (std::memcmp(chunk, "data", 4) == 0) return true;
    // Widened to 64 bits so that adding a length near 4 GiB to the offset does not wrap.
    const std::uint64_t length = le32(chunk + 4);
    if (offset + 8 + length > size) return false;
    // Odd chunks are followed by a pad byte: length 3 at offset 12 puts the next header at 24.
    offset += 8 + length + (length & 1);
  }
  return true;
}

}  // namespace

bool riff_chunks_fit(std::span<const unsigned char> bytes) {
  return chunks_fit(bytes.size(), [&](std::uint64_t offset, unsigned char* out, std::size_t count) {
    if (offset + count > bytes.size()) return false;
    std::memcpy(out, bytes.data() + offset, count);
    return true;
  });
}

bool riff_chunks_fit(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st;
  bool fit = true;
  // Only a regular file's st_size is taken as its length; pipes and devices pass unchecked.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    fit = chunks_fit(std::uint64_t(st.st_size), [&](std::uint64_t offset, unsigned char* out, std::size_t count) {
      return ::pread(fd, out, count, off_t(offset)) == ssize_t(count);
    });
  }
  ::close(fd);
  return fit;
}

}  // namespace larkvane
