/*
 * Tests the still-image decoders and encoders on small files built in memory or in a temporary
 * directory. Decoder tests compare rasters with known samples, then damage or resize valid files
 * and expect DecodeError. Encoder tests decode what was written, and two small parsers, layout_of
 * for JPEG and png_layout for PNG, also look at the file structure that a round trip cannot show.
 * CMYK JPEG and animated WEBP inputs come straight from libjpeg and libwebp.
 */
#include "modules/image_shield/codec.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cstdlib>

#include "modules/image_shield/test_images.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::image_shield {
namespace {

using testing::PngFixture;
using testing::png_bytes;
using testing::png_fixture;
using Bytes = std::vector<std::uint8_t>;

// The fixture holds samples as packed in the file, `pixels` the raster expected after expansion to
// 8 bits.
struct PngCase {
  const char* name;
  PngFixture fixture;
  int channels;
  Bytes pixels;
};

TEST(DecodePng, ColourTypesBecomeEightBitRasters) {
  // Low bit depths are scaled to the full range, not just unpacked: 0xa0 is the bits 1010 0000,
  // giving 255, 0, 255 and then zeros, and the 4-bit samples 1 and 15 of 0x1f become 1 × 17 = 17
  // and 15 × 17 = 255. 16-bit samples are stored high byte first and lose the second byte, so 0x12
  // 0x34 becomes 0x12. A colour key adds no channel.
  const PngCase cases[] = {
      {"rgb8", png_fixture(2, 1, 8, PNG_COLOR_TYPE_RGB, {10, 20, 30, 40, 50, 60}), 3, {10, 20, 30, 40, 50, 60}},
      {"grey16 keeps the high byte", png_fixture(1, 2, 16, PNG_COLOR_TYPE_GRAY, {0x12, 0x34, 0xab, 0xcd}), 1, {0x12, 0xab}},
      {"rgba16", png_fixture(1, 1, 16, PNG_COLOR_TYPE_RGBA, {1, 2, 3, 4, 5, 6, 7, 8}), 4, {1, 3, 5, 7}},
      {"grey+alpha", png_fixture(1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {100, 50}), 2, {100, 50}},
      {"grey 1-bit", png_fixture(8, 1, 1, PNG_COLOR_TYPE_GRAY, {0xa0}), 1, {255, 0, 255, 0, 0, 0, 0, 0}},
      {"grey 4-bit", png_fixture(2, 1, 4, PNG_COLOR_TYPE_GRAY, {0x1f}), 1, {17, 255}},
      {"rgb colour key is not alpha",
       keyed(png_fixture(2, 1, 8, PNG_COLOR_TYPE_RGB, {0, 0, 0, 9, 9, 9})), 3, {0, 0, 0, 9, 9, 9}},
      {"grey colour key is not alpha", keyed(png_fixture(2, 1, 8, PNG_COLOR_TYPE_GRAY, {0, 7})), 1, {0, 7}},
      {"interlaced", interlaced(png_fixture(3, 2, 8, PNG_COLOR_TYPE_GRAY, {1, 2, 3, 4, 5, 6})), 1, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    Decoded d = decode_png(png_bytes(c.fixture));
    EXPECT_EQ(d.pixels.channels, c.channels) << c.name;
    EXPECT_EQ(d.pixels.width, c.fixture.width) << c.name;
    EXPECT_EQ(d.pixels.data, c.pixels) << c.name;
  }
}

// Files of the plain layout are read past libpng; a text chunk sends the same
// pixels through libpng, which must agree, also where a check fails.
TEST(DecodePng, PlainFilesDecodeAsLibpngDecodesThem) {
  struct Case {
    const char* name;
    int color_type, channels;
  };
  for (const Case c : {Case{"grey", PNG_COLOR_TYPE_GRAY, 1}, Case{"grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 2},
                       Case{"rgb", PNG_COLOR_TYPE_RGB, 3}, Case{"rgba", PNG_COLOR_TYPE_RGBA, 4}}) {
    const int w = 61, h = 47;
    Bytes samples(std::size_t(w * h * c.channels));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::size_t x = i % std::size_t(w * c.channels), y = i / std::size_t(w * c.channels);
      // A gradient with a small repeating pattern and blocks that jump by 100, so that
      // neighbouring samples are related without being equal. Sums past 255 wrap.
      samples[i] = std::uint8_t(x * 3 + y * 5 + (x * y % 7) * 9 + (x / 20 + y / 15) % 2 * 100);
      // Rows 5, 16, 27 and 38 are replaced, so filtered and unfiltered rows meet in one file.
      if (y % 11 == 5) samples[i] = std::uint8_t((x * 2654435761u) >> 13);  // noise: left unfiltered
    }
    PngFixture f = png_fixture(w, h, 8, c.color_type, samples);
    // The colour space of the profile has to match the colour type; libpng rejects an RGB profile
    // in a grey image.
    f.icc = testing::icc_profile(c.channels >= 3 ? "RGB " : "GRAY");
    const Bytes plain = png_bytes(f);
    f.xmp = "<x/>";
    const Bytes by_libpng = png_bytes(f);
    const Decoded a = decode_png(plain), b = decode_png(by_libpng);
    EXPECT_EQ(a.pixels.channels, c.channels) << c.name;
    EXPECT_EQ(a.pixels.data, samples) << c.name;
    EXPECT_EQ(b.pixels.data, samples) << c.name;
    EXPECT_EQ(a.meta.icc, f.icc) << c.name;

    Bytes damaged = plain;
    // IEND takes the last 12 bytes and the CRC of the image data the 4 before it, so this byte
    // falls in the Adler-32 that ends the zlib stream. The pixels would still inflate unchanged;
    // only the checks can notice.
    damaged[damaged.size() - 20] ^= 0x40;  // inside the image data: its CRC no longer holds
    EXPECT_THROW(decode_png(damaged), DecodeError) << c.name;
  }
}

TEST(DecodePng, PaletteTransparencyBecomesAlpha) {
  PngFixture f = png_fixture(3, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2});
  f.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // Without tRNS the raster has three channels; with it each pixel gets a fourth, even where the
  // palette entry is opaque.
  Decoded opaque = decode_png(png_bytes(f));
  EXPECT_EQ(opaque.pixels.data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Entries past the end of tRNS are opaque.
  f.trns_alpha = {0, 128};
  Decoded clear = decode_png(png_bytes(f));
  EXPECT_EQ(clear.pixels.data, (Bytes{1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255}));
}

TEST(DecodePng, KeepsProfileExifAndXmp) {
  PngFixture f = png_fixture(1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3});
  f.icc = testing::icc_profile("RGB ");
  f.exif = testing::exif_block(6);
  f.xmp = "<x:xmpmeta tiff:Orientation=\"3\"/>";
  Decoded d = decode_png(png_bytes(f));
  // The three blocks must come back exactly as they went in, since ImageMeta promises raw data.
  EXPECT_EQ(d.meta.icc, f.icc);
  EXPECT_EQ(d.meta.exif, f.exif);
  EXPECT_EQ(d.meta.xmp, f.xmp);
}

// Rewrites the IHDR size of a PNG and its CRC.
Bytes with_png_size(Bytes png, std::uint32_t w, std::uint32_t h) {
  // The signature takes 8 bytes and the chunk length and type 4 each, so the width starts at byte
  // 16 and the height at 20, both big-endian: 13380 is written as 0, 0, 0x34, 0x44.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = std::uint8_t(w >> (24 - 8 * i));
    png[20 + i] = std::uint8_t(h >> (24 - 8 * i));
  }
  // The CRC covers the 4 type bytes and the 13 data bytes, from byte 12, and is stored at 29. With
  // it renewed, the size is what gets the file refused, not a checksum error.
  std::uint32_t crc = std::uint32_t(crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
  return png;
}

Bytes small_jpeg(int w = 16, int h = 16) {
  // The encoder writes only to a path, so the bytes go through a temporary file, read back before
  // `dir` is destroyed.
  TempDir dir;
  std::string path = (dir.path() / "a.jpg").string();
  encode_jpeg(path, {w, h, 3, {}}, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < w * 3; ++x) row[x] = std::uint8_t((x * 7 + y * 13) & 0xff);
  }, 95, false);
  return testing::slurp(path);
}

Bytes with_jpeg_size(Bytes jpeg, unsigned w, unsigned h) {
  // Starts after the two-byte SOI marker and looks for a baseline (0xc0) or progressive (0xc2)
  // frame header. Marker, length and precision take 5 bytes, then come the height and the width,
  // two bytes each. JPEG has no checksum to renew.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
      jpeg[i + 5] = std::uint8_t(h >> 8);
      jpeg[i + 6] = std::uint8_t(h);
      jpeg[i + 7] = std::uint8_t(w >> 8);
      jpeg[i + 8] = std::uint8_t(w);
      break;
    }
  }
  return jpeg;
}

Bytes small_webp() {
  TempDir dir;
  std::string path = (dir.path() / "a.webp").string();
  encode_webp(path, {8, 8, 3, {}}, [](int y, std::uint8_t* row) {
    // 8 pixels of 3 channels make 24 bytes; the largest value is 23 × 10 + 7 = 237, so nothing
    // wraps.
    for (int x = 0; x < 24; ++x) row[x] = std::uint8_t(x * 10 + y);
  });
  return testing::slurp(path);
}

// n must not exceed the size of b.
Bytes head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); }

TEST(Decode, RefusesBrokenAndOversizedFiles) {
  Bytes png = png_bytes(png_fixture(64, 64, 8, PNG_COLOR_TYPE_RGB, Bytes(64 * 64 * 3, 77)));
  Bytes jpeg = small_jpeg();
  Bytes webp = small_webp();
  // 13380 × 13380 = 179,024,400 is just over the limit although both sides are small, while
  // 0x7fffffff × 1 exceeds it by one side alone. The 65000 of the JPEG case still fits its 16-bit
  // size fields. For the JPEG cut in its scan, libjpeg itself would only warn and fill in the
  // rest, so the decoder has to turn that into an error.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"unknown content", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
      {"png signature only", head(png, 8)},
      {"png cut in its image data", head(png, png.size() / 2)},
      {"png over the pixel limit", with_png_size(png, 13380, 13380)},
      {"png wider than the pixel limit", with_png_size(png, 0x7fffffff, 1)},
      {"png of zero width", with_png_size(png, 0, 10)},
      {"jpeg cut in its scan", head(jpeg, jpeg.size() - 40)},
      {"jpeg header only", head(jpeg, 20)},
      {"jpeg over the pixel limit", with_jpeg_size(jpeg, 65000, 65000)},
      {"webp cut", head(webp, webp.size() / 2)},
      {"webp riff header only", head(webp, 12)},
  };
  for (const auto& [name, data] : cases) EXPECT_THROW(decode_any(data), DecodeError) << name;
}

TEST(DecodePng, DamageAfterTheImageDataKeepsTheImage) {
  const Bytes png = png_bytes(png_fixture(2, 1, 8, PNG_COLOR_TYPE_GRAY, {3, 4}));
  // IEND has no data: its 12 bytes are length, type and CRC. The cut leaves the image data whole,
  // unlike the cut PNG in the test above, which must be refused.
  const Bytes no_end(png.begin(), png.end() - 12);  // IEND cut off
  EXPECT_EQ(decode_png(no_end).pixels.data, (Bytes{3, 4}));
}

TEST(Decode, PixelLimitIsInclusive) {
  EXPECT_NO_THROW(check_pixel_count(178'956'970, 1));
  EXPECT_THROW(check_pixel_count(178'956'971, 1), DecodeError);
  EXPECT_THROW(check_pixel_count(13'378, 13'378), DecodeError);  // 178,970,884
  // The product is 2^62; in 32-bit arithmetic it would come out as 0 and pass.
  EXPECT_THROW(check_pixel_count(1u << 31, 1u << 31), DecodeError);
}

// Quantisation tables (zig-zag order) and the sampling factors of the first frame header.
struct JpegLayout {
  std::vector<Bytes> tables;
  std::vector<int> sampling;  // h << 4 | v per component
  bool progressive = false;
};

// Walks the marker segments up to the start of the scan. It expects a well-formed file from the
// encoder and 8-bit quantisation tables.
JpegLayout layout_of(const Bytes& j) {
  JpegLayout out;
  // Skips SOI, which has no length field.
  std::size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xff) {
    int marker = j[i + 1];
    std::size_t len = std::size_t(j[i + 2] << 8 | j[i + 3]);
    if (marker == 0xdb) {
      // One segment may hold several tables, each an id byte followed by 64 values, hence the step
      // of 65 and the copy from p + 1.
      for (std::size_t p = i + 4; p < i + 2 + len; p += 65) out.tables.emplace_back(j.begin() + std::ptrdiff_t(p + 1), j.begin() + std::ptrdiff_t(p + 65));
    } else if (marker == 0xc0 || marker == 0xc2) {
      out.progressive = marker == 0xc2;
      // The component count is at offset 9. Each component then takes three bytes (id, sampling,
      // table number), which puts the sampling bytes at 11, 14 and 17.
      for (int c = 0; c < j[i + 9]; ++c) out.sampling.push_back(j[i + 11 + 3 * c]);
    } else if (marker == 0xda) {
      // Entropy-coded data follows the scan header and cannot be walked by segment lengths.
      break;
    }
    // The length counts its own two bytes but not the two of the marker.
    i += 2 + len;
  }
  return out;
}

TEST(EncodeJpeg, QualityAndSubsampling) {
  // Quality 95 scales the standard tables to 10 %: (q × 10 + 50) / 100, at least 1.
  JpegLayout full = layout_of(small_jpeg());
  // One table for luma and one for chroma; the lines below index both.
  ASSERT_EQ(full.tables.size(), 2u);
  // 210 / 100 gives 2 in integer arithmetic; the last luma entry gives 1040 / 100 = 10.
  EXPECT_EQ(full.tables[0][0], (16 * 10 + 50) / 100);
  EXPECT_EQ(full.tables[0][63], (99 * 10 + 50) / 100);
  EXPECT_EQ(full.tables[1][0], (17 * 10 + 50) / 100);
  EXPECT_EQ(full.sampling, (std::vector<int>{0x11, 0x11, 0x11}));
  EXPECT_FALSE(full.progressive);

  TempDir dir;
  std::string path = (dir.path() / "t.jpg").string();
  encode_jpeg(path, {16, 16, 3, {}}, [](int, std::uint8_t* row) { std::fill(row, row + 48, 100); }, 80, true);
  JpegLayout preview = layout_of(testing::slurp(path));
  // Luma is sampled 2 × 2 against 1 × 1 for chroma, which is 4:2:0.
  EXPECT_EQ(preview.sampling, (std::vector<int>{0x22, 0x11, 0x11}));
  // Quality 80 scales by 200 - 2 × 80 = 40 %, so 16 becomes 690 / 100 = 6.
  EXPECT_EQ(preview.tables[0][0], (16 * 40 + 50) / 100);
}

TEST(Codecs, RoundTripPixelsAndProfile) {
  TempDir dir;
  const Bytes icc = testing::icc_profile("RGB ");
  const int w = 5, h = 3;
  // Returns a row source that depends only on y and the channel count, so the same function feeds
  // the encoder and later recreates the expected row.
  auto pattern = [](int channels) {
    return [channels](int y, std::uint8_t* row) {
      for (int x = 0; x < w * channels; ++x) row[x] = std::uint8_t(x * 17 + y * 40 + 3);
      // Alpha runs from 200 to 204 and is never 0: a lossless WEBP encoder may change the colour
      // under fully transparent pixels, which would break the zero tolerance.
      if (channels == 4)
        for (int x = 0; x < w; ++x) row[x * 4 + 3] = std::uint8_t(200 + x);
    };
  };
  struct Case {
    const char* name;
    int channels;
    int tolerance;
  };
  for (const Case c : {Case{"png", 3, 0}, Case{"png", 4, 0}, Case{"webp", 3, 0}, Case{"webp", 4, 0},
                       Case{"jpg", 3, 12}}) {
    std::string path = (dir.path() / (std::string("out.") + c.name)).string();
    EncodeInfo target{w, h, c.channels, icc};
    std::string format = c.name;
    if (format == "png") encode_png(path, target, pattern(c.channels));
    if (format == "webp") encode_webp(path, target, pattern(c.channels));
    if (format == "jpg") encode_jpeg(path, target, pattern(c.channels), 95, false);
    // Going through decode_any also checks that the written file is recognised by its content.
    Decoded d = decode_any(read_file(path));
    std::string label = format + " with " + std::to_string(c.channels) + " channels";
    EXPECT_EQ(d.meta.icc, icc) << label;
    // Has to stop here on a mismatch, since the loop below indexes decoded rows by the expected
    // channel count.
    ASSERT_EQ(d.pixels.channels, c.channels) << label;
    std::vector<std::uint8_t> row(std::size_t(w * c.channels));
    int worst = 0;
    for (int y = 0; y < h; ++y) {
      pattern(c.channels)(y, row.data());
      // Keeps the largest error of the image, so a bad codec reports one number and not one
      // failure per sample.
      for (int x = 0; x < w * c.channels; ++x) worst = std::max(worst, std::abs(row[x] - d.pixels.row(y)[x]));
    }
    EXPECT_LE(worst, c.tolerance) << label;
  }
}

// The chunks of a PNG with their CRCs checked, and its image data inflated as
// one zlib stream (Adler-32 checked); empty when any check fails.
struct PngLayout {
  std::vector<std::string> chunks;
  Bytes image_data;
};
PngLayout png_layout(const Bytes& png) {
  PngLayout out;
  Bytes compressed;
  // Starts after the 8-byte signature; a chunk takes at least 12 bytes, for length, type and CRC.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t n = std::uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    const std::uint8_t* body = png.data() + at + 4;
    // The stored CRC follows the 4 type bytes and n data bytes, the same 4 + n bytes it is
    // computed over.
    const std::uint32_t crc = std::uint32_t(body[4 + n]) << 24 | body[5 + n] << 16 | body[6 + n] << 8 | body[7 + n];
    if (std::uint32_t(crc32(0, body, 4 + n)) != crc) return {};
    const std::string type(body, body + 4);
    if (type == "IDAT") compressed.insert(compressed.end(), body + 4, body + 4 + n);
    // A run of IDAT chunks is listed once, so the result does not depend on how the data was
    // split; an IDAT after some other chunk would be listed again.
    if (out.chunks.empty() || out.chunks.back() != type || type != "IDAT") out.chunks.push_back(type);
    at += 12 + n;
  }
  z_stream z{};
  inflateInit(&z);
  z.next_in = compressed.data();
  z.avail_in = uInt(compressed.size());
  Bytes buffer(1 << 20);
  int rc = Z_OK;
  // inflate returns Z_OK while it makes progress. Data that ends early gives Z_BUF_ERROR, which
  // also ends the loop and fails the check below.
  while (rc == Z_OK) {
    z.next_out = buffer.data();
    z.avail_out = uInt(buffer.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.image_data.insert(out.image_data.end(), buffer.data(), z.next_out);
  }
  inflateEnd(&z);
  // Input left over after the end of the stream means the bands were written as several streams
  // and not joined into one.
  if (rc != Z_STREAM_END || z.avail_in != 0) return {};
  return out;
}

TEST(EncodePng, BandsJoinIntoOneStreamOfLibpngsSize) {
  // Photo-like rows: gradients under a fine grain, so that the filters matter.
  const auto sample = [](int x, int y, int c) {
    // The shift leaves the top two bits of the hash, so the grain adds 0 to 3.
    const unsigned grain = (unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(c) * 83492791u) >> 30;
    return std::uint8_t((x % 1000) * (y + 7) / 97 + c * 60 + int(grain));
  };
  struct Case {
    const char* name;
    int width, height, channels;
  };
  // The first case has 2400 × 900 = 2,160,000 bytes of samples, while a single row of the third
  // has 1,200,000. The last has no row above for the filters to refer to.
  const Case cases[] = {
      {"rgb over three bands", 800, 900, 3},
      {"rgba over several bands", 700, 1000, 4},
      {"rows longer than a band", 400'000, 3, 3},
      {"a single row", 3000, 1, 4},
  };
  for (const Case& c : cases) {
    const std::size_t stride = std::size_t(c.width) * std::size_t(c.channels);
    Bytes pixels(stride * std::size_t(c.height));
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        for (int k = 0; k < c.channels; ++k) pixels[std::size_t(y) * stride + std::size_t(x * c.channels + k)] = sample(x, y, k);
    TempDir dir;
    const std::string path = (dir.path() / "out.png").string();
    // The encoder calls this from several threads, so it only reads `pixels` and writes to the row
    // it is given.
    encode_png(path, {c.width, c.height, c.channels, {}},
               [&](int y, std::uint8_t* row) { std::copy_n(pixels.data() + std::size_t(y) * stride, stride, row); });
    const Bytes written = testing::slurp(path);

    const PngLayout layout = png_layout(written);
    EXPECT_EQ(layout.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << c.name;
    // PNG puts a filter byte in front of each row: 2401 × 900 = 2,160,900 bytes for the first
    // case. A row lost or doubled where bands meet would change the sum.
    EXPECT_EQ(layout.image_data.size(), (stride + 1) * std::size_t(c.height)) << c.name;
    const Decoded d = decode_png(written);
    EXPECT_EQ(d.pixels.channels, c.channels) << c.name;
    EXPECT_EQ(d.pixels.data, pixels) << c.name;
    const Bytes by_libpng = png_bytes(
        png_fixture(c.width, c.height, 8, c.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, pixels));
    // The same filters and compression as libpng's: the size moves only by where the bands end.
    EXPECT_NEAR(double(written.size()) / double(by_libpng.size()), 1.0, 0.01) << c.name;
  }
}

// libpng's writer refuses a side over a million pixels, but such images decode
// (up to MAX_PIXELS), so they must be written too.
TEST(EncodePng, SidesOverAMillionPixels) {
  for (const auto& [w, h] : {std::pair{1'000'001, 1}, std::pair{1, 1'000'001}}) {
    TempDir dir;
    const std::string path = (dir.path() / "out.png").string();
    encode_png(path, {w, h, 3, {}}, [w = w](int y, std::uint8_t* row) {
      for (int x = 0; x < 3 * w; ++x) row[x] = std::uint8_t((x / 3 + y) % 7 * 30);
    });
    const Decoded d = decode_png(read_file(path));
    EXPECT_EQ(d.pixels.width, w);
    EXPECT_EQ(d.pixels.height, h);
    // Sample 15 is the red of pixel 5. That is column 5 of the wide image and row 5 of the tall
    // one, and x / 3 + y is 5 in both.
    EXPECT_EQ(d.pixels.data[3 * 5], 5 * 30);
  }
}

TEST(DecodeJpeg, CmykBecomesRgb) {
  // libjpeg writes CMYK with an Adobe marker: the stored values are taken as inverted inks.
  TempDir dir;
  std::string path = (dir.path() / "cmyk.jpg").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // The defaults follow from in_color_space, which therefore has to be set before; for CMYK input
  // they keep CMYK and turn on the Adobe marker.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::uint8_t row[32];
  // As inverted inks, 255 means no ink and 0 full ink. Only magenta is printed, which takes away
  // green and leaves red and blue at 255.
  for (int x = 0; x < 8; ++x) {
    row[4 * x] = 255;
    row[4 * x + 1] = 0;
    row[4 * x + 2] = 255;
    row[4 * x + 3] = 255;
  }
  while (c.next_scanline < 8) {
    JSAMPROW r = row;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  Decoded d = decode_any(read_file(path));
  ASSERT_EQ(d.pixels.channels, 3);
  // Even quality 100 rounds in the DCT, hence the margin of 2.
  EXPECT_NEAR(d.pixels.data[0], 255, 2);
  EXPECT_NEAR(d.pixels.data[1], 0, 2);
  EXPECT_NEAR(d.pixels.data[2], 255, 2);
}

TEST(DecodeWebp, AnimationGivesItsFirstFrame) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(4, 4, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  // Lossless, so the colours below can be compared exactly.
  config.lossless = 1;
  int timestamp = 0;
  // The two frames differ in red alone, 40 and 200, so the first sample tells which one was
  // decoded.
  for (std::uint8_t value : {40, 200}) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Set before WebPPictureAlloc, which allocates either the ARGB or the YUV buffer according to
    // this flag.
    pic.use_argb = 1;
    pic.width = pic.height = 4;
    WebPPictureAlloc(&pic);
    for (int i = 0; i < 16; ++i) pic.argb[i] = 0xff000000u | std::uint32_t(value) << 16 | 0x1020u;
    WebPAnimEncoderAdd(enc, &pic, timestamp, &config);
    timestamp += 100;
    WebPPictureFree(&pic);
  }
  // A null frame marks the end; its timestamp of 200 gives the second frame, added at 100, its
  // duration.
  WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  WebPAnimEncoderDelete(enc);
  // Copied out before WebPDataClear frees the encoder's buffer.
  Bytes bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);

  Decoded d = decode_any(bytes);
  EXPECT_EQ(d.pixels.width, 4);
  EXPECT_EQ(d.pixels.data[0], 40);
  EXPECT_EQ(d.pixels.data[1], 0x10);
  EXPECT_EQ(d.pixels.data[2], 0x20);
}

}  // namespace
}  // namespace larkvane::image_shield
