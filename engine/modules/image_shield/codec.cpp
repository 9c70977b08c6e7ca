#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "modules/image_shield/codec.hpp"

namespace larkvane::image_shield {

ImageFormat detect_format(std::span<const std::uint8_t> data) {
  auto starts = [&](std::size_t at, const char* magic, std::size_t n) {
    return data.size() >= at + n && std::memcmp(data.data() + at, magic, n) == 0;
  };
  if (starts(0, "\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
  if (starts(0, "\xff\xd8\xff", 3)) return ImageFormat::Jpeg;
  if (starts(0, "RIFF", 4) && starts(8, "WEBP", 4)) return ImageFormat::Webp;
  return ImageFormat::Unknown;
}

void check_pixel_count(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) throw DecodeError("image has no pixels");
  if (width > MAX_PIXELS || height > MAX_PIXELS || width * height > MAX_PIXELS)
    throw DecodeError("image of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels exceeds the decompression limit");
}

Decoded decode_any(std::span<const std::uint8_t> data) {
  switch (detect_format(data)) {
    case ImageFormat::Png: return decode_png(data);
    case ImageFormat::Jpeg: return decode_jpeg(data);
    case ImageFormat::Webp: return decode_webp(data);
    case ImageFormat::Unknown: break;
  }
  throw DecodeError("not a PNG, JPEG or WEBP image");
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_os_error("open " + path);
  std::vector<std::uint8_t> data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) data.reserve(std::size_t(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.insert(data.end(), buf, buf + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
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
  file_ = nullptr;
  errno = 0;
  bool failed = std::fflush(f) != 0 || std::ferror(f);
  int err = errno;
  if (std::fclose(f) != 0 && !failed) {
    failed = true;
    err = errno;
  }
  if (failed) throw OsError(err ? err : EIO, "write " + path_);
}

}  // namespace larkvane::image_shield
