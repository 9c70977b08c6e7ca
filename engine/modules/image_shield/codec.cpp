/*
 * Bounds image sizes, picks a decoder by content and does the file input and output around the
 * codecs, turning failures into exceptions. Input is loaded whole by read_file and then passed to
 * decode_any. OutputFile owns its stream until close(), which a writer must call to learn whether
 * the data was written.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "modules/image_shield/codec.hpp"
#include "modules/sniff.hpp"

namespace larkvane::image_shield {

void check_pixel_count(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) throw DecodeError("image has no pixels");
  // The sides are tested first so that the product cannot wrap: both are then below 2^28 and the
  // product below 2^56.
  if (width > MAX_PIXELS || height > MAX_PIXELS || width * height > MAX_PIXELS)
    throw DecodeError("image of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels exceeds the decompression limit");
}

Decoded decode_any(std::span<const std::uint8_t> data) {
  const auto kind = sniff_head({reinterpret_cast<const char*>(data.data()), data.size()});
  if (kind && kind->ext == "png") return decode_png(data);
  if (kind && kind->ext == "jpg") return decode_jpeg(data);
  if (kind && kind->ext == "webp") return decode_webp(data);
  throw DecodeError("not a PNG, JPEG or WEBP image");
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_os_error("open " + path);
  std::vector<std::uint8_t> data;
  struct stat st;
  // The size is only a hint that saves reallocations; the loop reads to the end whatever it says.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) data.reserve(std::size_t(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.insert(data.end(), buf, buf + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved first, because ::close may overwrite errno.
      int err = errno;
      ::close(fd);
      throw OsError(err, "read " + path);
    }
  }
  ::close(fd);
  return data;
}

OutputFile::OutputFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
  if (!file_) throw_os_error("open " + path);
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
}

void OutputFile::close() {
  std::FILE* f = file_;
  // Cleared before anything can throw, so the destructor does not close the stream again.
  file_ = nullptr;
  // ferror sets no errno; a zero left here becomes EIO instead of a stale code.
  errno = 0;
  bool failed = std::fflush(f) != 0 || std::ferror(f);
  int err = errno;
  // The stream is closed even after a failed flush, whose error is then the one kept.
  if (std::fclose(f) != 0 && !failed) {
    failed = true;
    err = errno;
  }
  if (failed) throw OsError(err ? err : EIO, "write " + path_);
}

}  // namespace larkvane::image_shield
