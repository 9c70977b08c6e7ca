/*
 * Builds test files as bytes in memory. A PngFixture is filled by png_fixture, adjusted by
 * wrappers that take and return it by value, and encoded by png_bytes; the results of icc_profile
 * and exif_block fit its icc and exif fields. For JPEG, with_app1 splices a payload into existing
 * data instead. write_bytes and slurp carry the vectors to and from disk.
 */
#pragma once
// Fixture writers for the image tests: PNG files of any colour type through
// libpng, with the chunks a test asks for, and byte-level edits of files.

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace larkvane::image_shield::testing {

// A PNG header (signature, IHDR, the start of IDAT) announcing w × h, for tests
// that only read headers; libpng's own size limits are lifted to write it.
inline std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Has to come before png_set_IHDR, which checks the size against these limits; 0x7fffffff is the
  // largest width or height PNG allows.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Just a two-byte zlib header: the chunk holds no pixel data, and no IEND follows.
  png_byte idat[] = {0x78, 0x9c};
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), idat, sizeof idat);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The optional chunks are written only for fields that are filled or set, so a default fixture
// yields none of them. The caller supplies samples matching the size, depth and colour type.
struct PngFixture {
  int width = 1;
  int height = 1;
  int bit_depth = 8;
  int color_type = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  std::vector<std::uint8_t> samples;  // packed rows as libpng takes them (16-bit big-endian)
  std::vector<png_color> palette;
  std::vector<std::uint8_t> trns_alpha;  // palette transparency
  bool colour_key = false;               // a tRNS colour key of 0 (grey) or (0, 0, 0)
  std::vector<std::uint8_t> icc;
  std::vector<std::uint8_t> exif;
  std::string xmp;
};

// For a palette image the caller must still fill palette before png_bytes, because libpng refuses
// to write that type without one.
inline PngFixture png_fixture(int w, int h, int depth, int color_type, std::vector<std::uint8_t> samples) {
  PngFixture f;
  f.width = w;
  f.height = h;
  f.bit_depth = depth;
  f.color_type = color_type;
  f.samples = std::move(samples);
  return f;
}

inline PngFixture interlaced(PngFixture f) {
  f.interlaced = true;
  return f;
}

inline PngFixture keyed(PngFixture f) {
  f.colour_key = true;
  return f;
}

inline std::vector<std::uint8_t> png_bytes(const PngFixture& f) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The empty flush function matters: given a null one, libpng falls back on its default, which
  // calls fflush on the io pointer as if it were a FILE*, and here that pointer is the vector.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, png_uint_32(f.width), png_uint_32(f.height), f.bit_depth, f.color_type,
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!f.palette.empty()) png_set_PLTE(png, info, f.palette.data(), int(f.palette.size()));
  if (!f.trns_alpha.empty()) png_set_tRNS(png, info, f.trns_alpha.data(), int(f.trns_alpha.size()), nullptr);
  if (f.colour_key) {
    png_color_16 key{};
    // With no alpha table, libpng takes the transparent colour from key, reading its grey or its
    // red, green and blue fields by colour type; one zeroed key serves both.
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (!f.icc.empty()) png_set_iCCP(png, info, "icc", 0, f.icc.data(), png_uint_32(f.icc.size()));
  if (!f.exif.empty()) png_set_eXIf_1(png, info, png_uint_32(f.exif.size()), const_cast<png_bytep>(f.exif.data()));
  png_text text{};
  std::string key = "XML:com.adobe.xmp";
  if (!f.xmp.empty()) {
    // Selects an uncompressed iTXt chunk, the kind in which PNG carries XMP under this keyword.
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = key.data();
    text.text = const_cast<char*>(f.xmp.c_str());
    text.itxt_length = f.xmp.size();
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  // samples must hold height × row_bytes bytes: a 10-pixel row of 1-bit grey takes 2, a 3-pixel
  // row of 16-bit RGB takes 18. All row pointers are gathered first because png_write_image makes
  // the interlace passes itself and revisits the rows.
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(std::size_t(f.height));
  for (int y = 0; y < f.height; ++y) rows[std::size_t(y)] = const_cast<png_bytep>(f.samples.data()) + y * row_bytes;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A minimal ICC profile header (no tags) for the given colour space signature.
inline std::vector<std::uint8_t> icc_profile(const char space[4]) {
  std::vector<std::uint8_t> p(256, 0);
  // The size is a big-endian 32-bit field in bytes 0 to 3, so a 1 in byte 2 counts 256.
  p[2] = 1;  // 256 bytes
  const char* klass = "mntr";
  // Fills the device class, colour space, connection space and file signature. The loop reads four
  // characters of space, so a shorter name needs padding, as in "RGB ".
  for (int i = 0; i < 4; ++i) {
    p[12 + i] = std::uint8_t(klass[i]);
    p[16 + i] = std::uint8_t(space[i]);
    p[20 + i] = std::uint8_t("XYZ "[i]);
    p[36 + i] = std::uint8_t("acsp"[i]);
  }
  p[8] = 4;  // version 4.0
  const std::uint8_t d50[12] = {0, 0, 0xf6, 0xd6, 0, 1, 0, 0, 0, 0, 0xd3, 0x2d};
  for (int i = 0; i < 12; ++i) p[68 + i] = d50[i];
  return p;
}

// A TIFF block holding only the Orientation tag.
inline std::vector<std::uint8_t> exif_block(int orientation, bool little_endian = true, bool prefix = false) {
  std::vector<std::uint8_t> t;
  // JPEG APP1 segments carry this prefix before the TIFF block; a PNG eXIf chunk holds the block
  // without it.
  if (prefix) t = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](unsigned v) {
    if (little_endian) {
      t.push_back(std::uint8_t(v));
      t.push_back(std::uint8_t(v >> 8));
    } else {
      t.push_back(std::uint8_t(v >> 8));
      t.push_back(std::uint8_t(v));
    }
  };
  auto u32 = [&](unsigned v) {
    if (little_endian) {
      u16(v & 0xffff);
      u16(v >> 16);
    } else {
      u16(v >> 16);
      u16(v & 0xffff);
    }
  };
  t.push_back(little_endian ? 'I' : 'M');
  t.push_back(little_endian ? 'I' : 'M');
  u16(42);
  // The offset of the first directory, counted from the byte-order mark and not from the prefix: 2
  // + 2 + 4 = 8.
  u32(8);
  u16(1);
  u16(0x0112);
  u16(3);
  u32(1);
  // A 16-bit value sits at the start of its four-byte field in both byte orders, so the padding
  // follows it. Writing one u32 would put zeros first in the big-endian form, and the orientation
  // would read as 0.
  u16(unsigned(orientation));
  u16(0);
  // A next-directory offset of 0 ends the chain.
  u32(0);
  return t;
}

// A JPEG with an APP1 segment (EXIF or XMP payload) inserted after its SOI marker.
inline std::vector<std::uint8_t> with_app1(std::vector<std::uint8_t> jpeg, const std::vector<std::uint8_t>& payload) {
  // The length counts its own two bytes but not the marker: a 32-byte payload stores 34. The
  // payload can therefore be at most 65533 bytes.
  std::vector<std::uint8_t> seg = {0xff, 0xe1, std::uint8_t((payload.size() + 2) >> 8),
                                   std::uint8_t(payload.size() + 2)};
  seg.insert(seg.end(), payload.begin(), payload.end());
  jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
  return jpeg;
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A file that cannot be opened reads as an empty vector.
inline std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace larkvane::image_shield::testing
