/*
 * Checks read_image_header against files built in memory, each written to a temporary directory
 * and read back by path. Handmade PNG, JPEG and lossless WebP headers announce sizes up to the
 * format's limits without carrying the pixels, while libwebp's encoders supply complete stills and
 * animations. The three tests cover the size returned, the single error message for unreadable
 * input, and the pixel limits with their warning on standard error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <webp/encode.h>
#include <webp/mux.h>

#include "modules/errors.hpp"
#include "modules/image_shield/image_shield.hpp"
#include "modules/image_shield/test_images.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::image_shield {
namespace {

using Bytes = std::string;
using testing::png_header;

void append_be16(Bytes& b, unsigned v) {
  b += char((v >> 8) & 0xff);
  b += char(v & 0xff);
}

void append_le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xff);
}

// SOI, an optional Exif block with an orientation tag, SOF0 and SOS: the markers
// up to the scan, which is where the header ends.
Bytes jpeg_header(unsigned w, unsigned h, int orientation = 0) {
  Bytes b = "\xff\xd8";
  if (orientation) {
    // The explicit length keeps the NUL bytes, at which a plain literal would end. "II" makes the
    // block little-endian, hence append_le32 for the offset 8 of its directory, counted from "II".
    Bytes exif("Exif\0\0II*\0", 10);
    append_le32(exif, 8);
    // One directory entry: tag 0x0112, type 3 (a 16-bit value), count 1. The value's low byte
    // follows; of the seven zeros after it, three fill the four-byte value field and four say that
    // no further directory comes.
    exif += Bytes("\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00", 10);
    exif += char(orientation);
    exif += Bytes(7, '\0');
    b += "\xff\xe1";
    // A JPEG segment length counts its own two bytes but not the marker: the 32 bytes of Exif give
    // 34.
    append_be16(b, unsigned(exif.size() + 2));
    b += exif;
  }
  b += "\xff\xc0";
  // 17 = 2 for the length, 1 for the precision, 4 for the sides and 10 for the component count
  // with three bytes for each of three components. Height is stored before width.
  append_be16(b, 17);
  b += char(8);
  append_be16(b, h);
  append_be16(b, w);
  b += Bytes("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10);
  b += "\xff\xda";
  append_be16(b, 12);
  b += Bytes("\x03\x01\x00\x02\x00\x03\x00\x00\x3f\x00", 10);
  b += Bytes("\x12\x34\x56\x78\xff\xd9", 6);
  return b;
}

// A lossless WebP whose bitstream header announces w × h (up to 16384 a side).
Bytes vp8l_header(unsigned w, unsigned h) {
  // Each side is stored less one in 14 bits, so 16384 becomes 16383 and just fills its field. For
  // 16384 × 3 the word is 16383 + 2 * 16384 = 49151.
  const std::uint32_t bits = (w - 1) | ((h - 1) << 14);
  Bytes payload = "\x2f";
  append_le32(payload, bits);
  payload += Bytes(11, '\0');
  Bytes b = "RIFF";
  // The RIFF size leaves out the first eight bytes: 4 for "WEBP", 8 for the chunk header and 16 of
  // payload make 28 in a file of 36 bytes. The even payload needs no padding byte.
  append_le32(b, std::uint32_t(4 + 8 + payload.size()));
  b += "WEBPVP8L";
  append_le32(b, std::uint32_t(payload.size()));
  return b + payload;
}

std::vector<std::uint8_t> gradient_rgba(int w, int h, bool translucent) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * std::size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
      p[0] = std::uint8_t(x * 255 / w);
      p[1] = std::uint8_t(y * 255 / h);
      p[2] = 90;
      // Alpha runs from 128 to at most 227, so it cannot wrap, and no pixel is opaque.
      p[3] = translucent ? std::uint8_t(128 + x % 100) : 255;
    }
  return rgba;
}

Bytes webp_still(int w, int h, bool lossless, bool translucent) {
  const auto rgba = gradient_rgba(w, h, translucent);
  std::uint8_t* out = nullptr;
  const std::size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out)
                                    : WebPEncodeRGBA(rgba.data(), w, h, w * 4, 80.0f, &out);
  Bytes b(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return b;
}

Bytes webp_animation(int w, int h, int frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  for (int i = 0; i < frames; ++i) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = w;
    picture.height = h;
    auto rgba = gradient_rgba(w, h, false);
    // Gives each frame its own blue (0, 40, 80 for three frames), because the encoder merges
    // identical frames and would leave no animation.
    for (std::size_t p = 0; p < rgba.size(); p += 4) rgba[p + 2] = std::uint8_t(40 * i);
    WebPPictureImportRGBA(&picture, rgba.data(), w * 4);
    WebPAnimEncoderAdd(encoder, &picture, 100 * i, &config);
    WebPPictureFree(&picture);
  }
  // A null picture ends the sequence; its timestamp fixes how long the last frame lasts, here 100
  // ms like the others.
  WebPAnimEncoderAdd(encoder, nullptr, 100 * frames, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  // Copied before WebPDataClear releases the assembled buffer.
  Bytes b(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return b;
}

class ImageHeaderTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_.path() / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test opens the path. Writing the same name again replaces the earlier case.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
  }
  TempDir dir_{"lv-header-test-"};
};

TEST_F(ImageHeaderTest, ReadsStoredSize) {
  const Bytes animation = webp_animation(36, 20, 3);
  // Makes sure the encoder really produced animation frames; otherwise the case below would only
  // repeat a still image. The VP8X check does the same for the extended format.
  ASSERT_NE(animation.find("ANMF"), Bytes::npos);
  const Bytes translucent = webp_still(30, 17, false, true);
  ASSERT_NE(translucent.find("VP8X"), Bytes::npos);
  // The sizes expected are those stored in the file: orientation 6 stands for a quarter turn, yet
  // 4000 × 3000 must come back unswapped. The PNG 1200000 wide exceeds libpng's default side limit
  // but not the pixel limit.
  const struct {
    const char* name;
    const char* ext;
    Bytes bytes;
    int width, height;
  } cases[] = {
      {"png 1920x1080", "png", png_header(1920, 1080), 1920, 1080},
      {"png wider than a million", "png", png_header(1200000, 10), 1200000, 10},
      {"png 1x1", "png", png_header(1, 1), 1, 1},
      {"jpeg 4000x3000 turned by its orientation tag", "jpg", jpeg_header(4000, 3000, 6), 4000, 3000},
      {"jpeg 65500x3", "jpg", jpeg_header(65500, 3), 65500, 3},
      {"webp lossless", "webp", webp_still(21, 13, true, false), 21, 13},
      {"webp lossy with alpha (extended)", "webp", translucent, 30, 17},
      {"webp animation", "webp", animation, 36, 20},
      {"webp header 16384x3", "webp", vp8l_header(16384, 3), 16384, 3},
  };
  for (const auto& c : cases) {
    const std::string path = write("image", c.bytes);
    // Catching here lets the remaining cases run after one has thrown.
    try {
      const ImageHeader header = read_image_header(path, c.ext);
      EXPECT_EQ(header.width, c.width) << c.name;
      EXPECT_EQ(header.height, c.height) << c.name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
  }
}

TEST_F(ImageHeaderTest, UnreadableHeadersAreOneUserMessage) {
  Bytes bad_crc = png_header(64, 64);
  bad_crc[20] ^= 0x01;  // inside IHDR's width
  const Bytes animation = webp_animation(36, 20, 2);
  // Some cases are refused for less obvious reasons. The JPEG cut at 12 bytes already holds both
  // sides, but reading its header must go on to the scan marker. The garbage WebP chunk has
  // consistent sizes (16 = 4 + 8 + 4), so only its payload is wrong. The "gif" case holds a valid
  // PNG and fails on the extension alone.
  const struct {
    const char* name;
    const char* ext;
    Bytes bytes;
  } cases[] = {
      {"empty png", "png", ""},
      {"png signature only", "png", png_header(8, 8).substr(0, 8)},
      {"png cut inside IHDR", "png", png_header(8, 8).substr(0, 20)},
      {"png with a damaged IHDR", "png", bad_crc},
      {"png read as jpeg", "jpg", png_header(8, 8)},
      {"jpeg start marker only", "jpg", "\xff\xd8\xff"},
      {"jpeg of height 0", "jpg", jpeg_header(16, 0)},
      {"jpeg cut before the scan", "jpg", jpeg_header(16, 16).substr(0, 12)},
      {"jpeg read as png", "png", jpeg_header(16, 16)},
      {"riff without chunks", "webp", Bytes("RIFF\x04\0\0\0WEBP", 12)},
      {"webp animation cut short", "webp", animation.substr(0, animation.size() / 2)},
      {"webp with a garbage chunk", "webp", Bytes("RIFF\x10\0\0\0WEBPVP8 \x04\0\0\0abcd", 24)},
      {"unknown extension", "gif", png_header(8, 8)},
  };
  for (const auto& c : cases) {
    const std::string path = write("image", c.bytes);
    try {
      const ImageHeader header = read_image_header(path, c.ext);
      ADD_FAILURE() << c.name << ": read as " << header.width << "x" << header.height;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "could not decode image") << c.name;
    }
  }
  EXPECT_THROW(read_image_header((dir_.path() / "missing.png").string(), "png"), ValueError);
}

// 89,478,485 = 14351 × 6235 is the last size without a warning, and twice that,
// 178,956,970 = 14351 × 12470, the last size accepted.
TEST_F(ImageHeaderTest, DecompressionGuard) {
  // The cases sit close to the limits: 87211 × 1026 is 89,478,486, one pixel above the warning
  // size, and 3033169 × 59 is 178,956,971, one above the largest. WebP sides stop at 16384, so
  // there the nearest pair is 10922 rows (178,946,048 pixels) and 10923 (178,962,432). The square
  // of 2^31-1 still fits a signed 64-bit product.
  const struct {
    const char* name;
    const char* ext;
    Bytes bytes;
    bool accepted;
    bool warned;
  } cases[] = {
      {"png at the warning size", "png", png_header(14351, 6235), true, false},
      {"png one row of pixels past it", "png", png_header(87211, 1026), true, true},
      {"png at the largest size", "png", png_header(14351, 12470), true, true},
      {"png past the largest size", "png", png_header(3033169, 59), false, false},
      {"png 2^31-1 square", "png", png_header(0x7fffffff, 0x7fffffff), false, false},
      {"jpeg 65500x65500", "jpg", jpeg_header(65500, 65500), false, false},
      {"jpeg 14000x7000", "jpg", jpeg_header(14000, 7000), true, true},
      {"webp 16384x10922", "webp", vp8l_header(16384, 10922), true, true},
      {"webp 16384x10923", "webp", vp8l_header(16384, 10923), false, false},
  };
  for (const auto& c : cases) {
    const std::string path = write("image", c.bytes);
    ::testing::internal::CaptureStderr();
    bool accepted = true;
    try {
      read_image_header(path, c.ext);
    } catch (const ValueError& e) {
      // The exception must be caught so that the capture is always collected below; a second
      // capture cannot start while one is open.
      accepted = false;
      EXPECT_STREQ(e.what(), "could not decode image") << c.name;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, c.accepted) << c.name;
    // Refused sizes must stay silent too: the upper limit is tested before the warning is written.
    EXPECT_EQ(err.find("warning") != std::string::npos, c.warned) << c.name << ", standard error: " << err;
  }
}

}  // namespace
}  // namespace larkvane::image_shield
