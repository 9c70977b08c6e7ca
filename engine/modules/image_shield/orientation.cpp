/*
 * Finds the orientation value in an image's metadata and rearranges pixels to match it. The EXIF
 * parser is asked first and the XMP text search only when it gives 0, so 0 means "nothing usable"
 * between these functions and becomes 1 at the end. The hex decoder stands apart, turning profile
 * text into bytes the EXIF parser can take. Turning works from the number alone: mirrors and the
 * half turn swap pixels within the raster passed in, while transposes and quarter turns fill a new
 * one with the sides exchanged.
 */
#include "modules/image_shield/orientation.hpp"

#include <algorithm>
#include <cstring>

#include "modules/parallel.hpp"

namespace larkvane::image_shield {
namespace {

struct TiffReader {
  const std::uint8_t* data;
  std::size_t size;
  bool little;

  // The subtraction runs only once offset <= size holds, so it cannot wrap. u16 and u32 check
  // nothing themselves and rely on a call to this first.
  bool has(std::size_t offset, std::size_t n) const { return offset <= size && n <= size - offset; }
  std::uint32_t u16(std::size_t o) const {
    return little ? std::uint32_t(data[o] | data[o + 1] << 8) : std::uint32_t(data[o] << 8 | data[o + 1]);
  }
  std::uint32_t u32(std::size_t o) const {
    return little ? std::uint32_t(data[o]) | std::uint32_t(data[o + 1]) << 8 | std::uint32_t(data[o + 2]) << 16 |
                        std::uint32_t(data[o + 3]) << 24
                  : std::uint32_t(data[o]) << 24 | std::uint32_t(data[o + 1]) << 16 |
                        std::uint32_t(data[o + 2]) << 8 | std::uint32_t(data[o + 3]);
  }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int exif_orientation(const std::vector<std::uint8_t>& exif) {
  std::size_t start = 0;
  // Offsets inside the TIFF block count from its byte-order mark, so the reader has to start after
  // the prefix.
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) start = 6;
  TiffReader r{exif.data() + start, exif.size() - start, false};
  if (!r.has(0, 8)) return 0;
  if (r.data[0] == 'I' && r.data[1] == 'I') {
    r.little = true;
  } else if (!(r.data[0] == 'M' && r.data[1] == 'M')) {
    return 0;
  }
  std::size_t ifd = r.u32(4);
  if (!r.has(ifd, 2)) return 0;
  std::size_t count = r.u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the 2-byte count: tag at 0, type at 2, value at 8. With the
    // directory at 8, the second entry starts at 8 + 2 + 12 = 22.
    std::size_t entry = ifd + 2 + 12 * i;
    if (!r.has(entry, 12)) return 0;
    if (r.u16(entry) != 0x0112) continue;
    std::uint32_t type = r.u16(entry + 2);
    // A 16-bit value fills the first two of the four value bytes in either byte order. Read as 32
    // bits, a big-endian 6 would come out as 0x00060000.
    if (type == 3 || type == 8) return int(r.u16(entry + 8));  // SHORT, SSHORT
    if (type == 4 || type == 9) return int(r.u32(entry + 8));  // LONG, SLONG
    if (type == 1 || type == 6) return int(r.data[entry + 8]);  // BYTE, SBYTE
    return 0;
  }
  return 0;
}

int xmp_orientation(const std::string& xmp) {
  static const std::string key = "tiff:Orientation";
  auto digit = [&](std::size_t at) { return at < xmp.size() && xmp[at] >= '0' && xmp[at] <= '9'; };
  for (std::size_t at = xmp.find(key); at != std::string::npos; at = xmp.find(key, at + 1)) {
    std::size_t next = at + key.size();
    if (xmp.compare(next, 2, "=\"") == 0 && digit(next + 2)) return xmp[next + 2] - '0';
    if (xmp.compare(next, 1, ">") == 0 && digit(next + 1)) return xmp[next + 1] - '0';
  }
  return 0;
}

std::vector<std::uint8_t> raw_profile_bytes(const std::string& text) {
  std::size_t pos = 0;
  for (int line = 0; line < 3; ++line) {
    pos = text.find('\n', pos);
    if (pos == std::string::npos) return {};
    ++pos;
  }
  std::vector<std::uint8_t> bytes;
  // -1 means the next digit starts a byte; whitespace leaves it alone, so a pair may span two
  // lines.
  int high = -1;
  for (std::size_t i = pos; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == ' ' || c == '\t' || c == '\r') continue;
    int v = hex_value(c);
    if (v < 0) return {};
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(std::uint8_t(high << 4 | v));
      high = -1;
    }
  }
  // An odd digit count discards everything: "4d4" gives no bytes, not 0x4d.
  return high < 0 ? bytes : std::vector<std::uint8_t>{};
}

int orientation_of(const ImageMeta& meta) {
  int value = exif_orientation(meta.exif);
  if (value == 0) value = xmp_orientation(meta.xmp);
  return value == 0 ? 1 : value;
}

Raster orient(Raster image, int orientation) {
  const int h = image.height, w = image.width, c = image.channels;
  auto pixel = [c](std::uint8_t* dst, const std::uint8_t* src) { std::memcpy(dst, src, std::size_t(c)); };
  switch (orientation) {
    case 2:
      for (int y = 0; y < h; ++y) {
        std::uint8_t* row = image.row(y);
        for (int a = 0, b = w - 1; a < b; ++a, --b)
          std::swap_ranges(row + std::size_t(a) * c, row + std::size_t(a + 1) * c, row + std::size_t(b) * c);
      }
      return image;
    case 3: {
      std::uint8_t* p = image.data.data();
      // Reverses the pixels as one run. The size tests matter because b would wrap to a huge index
      // for an empty raster.
      for (std::size_t a = 0, b = std::size_t(h) * w - 1; h > 0 && w > 0 && a < b; ++a, --b)
        std::swap_ranges(p + a * c, p + (a + 1) * c, p + b * c);
      return image;
    }
    case 4:
      for (int a = 0, b = h - 1; a < b; ++a, --b) std::swap_ranges(image.row(a), image.row(a) + image.row_stride(), image.row(b));
      return image;
    case 5:
    case 6:
    case 7:
    case 8: {
      Raster out(w, h, c);
      // Output pixel (oy, ox) of a w-row, h-column result takes input pixel
      // (sy, sx); bands of output rows go to several threads.
      constexpr int kRows = 16;
      // The band count rounds up: w = 40 gives 3 bands, the last with 8 rows. Each band writes
      // only its own output rows and just reads the input, so no lock is needed.
      parallel_for(std::size_t((w + kRows - 1) / kRows), [&](std::size_t band) {
        const int first = int(band) * kRows;
        for (int oy = first; oy < std::min(w, first + kRows); ++oy) {
          std::uint8_t* dst = out.row(oy);
          for (int ox = 0; ox < h; ++ox) {
            int sy = 0, sx = 0;
            switch (orientation) {
              case 5: sy = ox; sx = oy; break;
              // For a 2-row input, output (0, 0) takes input (1, 0): the bottom left pixel moves
              // to the top left.
              case 6: sy = h - 1 - ox; sx = oy; break;
              case 7: sy = h - 1 - ox; sx = w - 1 - oy; break;
              default: sy = ox; sx = w - 1 - oy; break;
            }
            pixel(dst + std::size_t(ox) * c, image.row(sy) + std::size_t(sx) * c);
          }
        }
      });
      return out;
    }
    default:
      return image;
  }
}

}  // namespace larkvane::image_shield
