#include "modules/sniff.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "modules/errors.hpp"

namespace larkvane {
namespace {

// ISO base media major brands that count as video; "qt  " is QuickTime.
constexpr std::array<std::string_view, 20> kVideoBrands = {
    "3g2a", "3gp4", "3gp5", "3gp6", "M4V ", "M4VP", "MSNV", "XAVC", "avc1", "dash",
    "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41", "mp42", "qt  ",
};

// Reads up to SNIFF_BYTES; fewer only at the end of the file.
std::string_view read_head(const std::string& path, std::array<char, SNIFF_BYTES>& buf) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_os_error("open " + path);
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n > 0) {
      got += std::size_t(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      throw OsError(error, "read " + path);
    }
  }
  ::close(fd);
  return {buf.data(), got};
}

// The bytes [from, to) of what was read, shorter or empty past its end.
std::string_view slice(std::string_view head, std::size_t from, std::size_t to) {
  if (from >= head.size()) return {};
  return head.substr(from, to - from);
}

}  // namespace

std::optional<MediaKind> sniff_head(std::string_view head) {
  head = head.substr(0, std::min(head.size(), SNIFF_BYTES));
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };

  if (slice(head, 0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return MediaKind{"image", "png"};
  if (slice(head, 0, 3) == "\xff\xd8\xff") return MediaKind{"image", "jpg"};
  if (slice(head, 0, 4) == "RIFF" && slice(head, 8, 12) == "WEBP") return MediaKind{"image", "webp"};
  if (slice(head, 0, 4) == "RIFF" && slice(head, 8, 12) == "WAVE") return MediaKind{"audio", "wav"};
  if (slice(head, 0, 4) == "fLaC") return MediaKind{"audio", "flac"};
  if (slice(head, 0, 4) == "OggS") return MediaKind{"audio", "ogg"};
  if (slice(head, 0, 3) == "ID3" || (head.size() >= 2 && byte(0) == 0xff && (byte(1) & 0xe0) == 0xe0))
    return MediaKind{"audio", "mp3"};
  if (head.size() >= 12 && slice(head, 4, 8) == "ftyp") {
    // An "ftyp" box decides on its own: an unlisted brand (HEIF, M4A audio) is
    // not tried as Matroska.
    const std::string_view brand = slice(head, 8, 12);
    for (std::string_view listed : kVideoBrands)
      if (brand == listed) return MediaKind{"video", brand == "qt  " ? "mov" : "mp4"};
    return std::nullopt;
  }
  if (slice(head, 0, 4) == "\x1a\x45\xdf\xa3") return MediaKind{"video", "mkv"};
  return std::nullopt;
}

std::optional<MediaKind> sniff(const std::string& path) {
  std::array<char, SNIFF_BYTES> buf{};
  return sniff_head(read_head(path, buf));
}

}  // namespace larkvane
