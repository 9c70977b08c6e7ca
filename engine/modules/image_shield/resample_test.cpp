/*
 * Checks the resampling functions against stored Pillow results and against one another. Two
 * formula-based fixtures supply the pixels, so the inputs need no image files and only expected
 * outputs are stored. The plane, 8-bit, reduce and thumbnail tests compare with those numbers,
 * mostly sample by sample. The byte-input, multi-channel and threaded variants are instead
 * compared with resize() itself, so their expectations rest on the Pillow tests of resize(). Sizes
 * are checked with ASSERT before samples are indexed, and comparisons are exact except for one sum
 * over large reductions.
 */
#include "modules/image_shield/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/errors.hpp"

namespace larkvane::image_shield {
namespace {

// Expected values: Pillow 9.4 on the same fixtures (Image.fromarray in mode "F"
// or "RGB", then resize, reduce or thumbnail).
Plane float_plane(int h, int w) {
  // The sine has different steps in x and y, so a transposed image gives other numbers. The slope
  // of 0.01 per column lets values pass 1 on wide planes: at x = 1919 it alone adds 19.19. The sum
  // is formed in double and rounded once to float. Changing the formula invalidates the stored
  // results of the float tests.
  Plane p(h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.at(y, x) = static_cast<float>(std::sin(0.7 * x + 1.3 * y) * 0.5 + 0.5 + 0.01 * x);
  return p;
}

// Hard edges everywhere, so that Lanczos and bicubic overshoot and the 8-bit
// path has to clip.
Image8 rgb_image(int h, int w) {
  // The product term keeps the pattern from being a plain sum of a row part and a column part. It
  // groups as ((x * y) % 17) * 11, so it adds at most 176. For x = 6, y = 4, c = 0 the value is
  // 222 + 364 + 0 + 77 = 663, which wraps to 151.
  Image8 im(h, w, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) im.at(y, x, c) = std::uint8_t((x * 37 + y * 91 + c * 53 + (x * y) % 17 * 11) % 256);
  return im;
}

// The label is streamed into the assertions of the table-driven tests, because a failure inside a
// loop would otherwise not say which row of the table it came from.
std::string size_name(int w, int h, int W, int H) {
  return std::to_string(w) + "x" + std::to_string(h) + " -> " + std::to_string(W) + "x" + std::to_string(H);
}

// Pins the float path bit for bit: the expected values are hexadecimal literals that a float holds
// exactly, so a result off by one last bit fails.
TEST(Resample, FloatPlaneMatchesPillow) {
  struct Case {
    int w, h, out_w, out_h;
    Filter filter;
    std::vector<float> want;
  };
  // The table covers both passes, each pass alone (7x5 to 7x2 keeps the width, 4x3 to 9x3 keeps
  // the height), reductions and enlargements. The 1x1 source must give 0.5 throughout, since its
  // only sample is sin(0) * 0.5 + 0.5. The 5x4 to 12x9 Lanczos case expects some negative samples
  // from the kernel's negative lobes, so a clip added to the float path would fail here.
  const Case cases[] = {
      {7, 5, 3, 2, Filter::Lanczos, {0x1.9211580000000p-1, 0x1.e6b5440000000p-2, 0x1.19e6020000000p-2, 0x1.d68f920000000p-3, 0x1.dfe0a00000000p-2, 0x1.a969bc0000000p-1}},
      {7, 5, 7, 2, Filter::Bilinear, {0x1.7ae68a0000000p-1, 0x1.8414f20000000p-1, 0x1.518d0e0000000p-1, 0x1.faf6820000000p-2, 0x1.63a41a0000000p-2, 0x1.291f0e0000000p-2, 0x1.6bbe180000000p-2, 0x1.326e840000000p-2, 0x1.0001460000000p-2, 0x1.4acaf00000000p-2, 0x1.f46fea0000000p-2, 0x1.58fbe40000000p-1, 0x1.9787e40000000p-1, 0x1.9ad9b80000000p-1}},
      {4, 3, 9, 3, Filter::Bilinear, {0x1.0000000000000p-1, 0x1.1c57080000000p-1, 0x1.67e9c60000000p-1, 0x1.af2d600000000p-1, 0x1.d847060000000p-1, 0x1.00b0560000000p+0, 0x1.fc56280000000p-1, 0x1.f0b4300000000p-1, 0x1.ec57720000000p-1, 0x1.f6abc00000000p-1, 0x1.f535880000000p-1, 0x1.f14f9e0000000p-1, 0x1.e754a60000000p-1, 0x1.b2c6540000000p-1, 0x1.7e38000000000p-1, 0x1.35a6dc0000000p-1, 0x1.d473c60000000p-2, 0x1.9be20a0000000p-2, 0x1.83f7e60000000p-1, 0x1.6818b20000000p-1, 0x1.1dc5800000000p-1, 0x1.a900d60000000p-2, 0x1.253c540000000p-2, 0x1.42efa60000000p-3, 0x1.9249020000000p-4, 0x1.8e64360000000p-5, 0x1.ec26100000000p-6}},
      {1, 1, 3, 1, Filter::Bilinear, {0x1.0000000000000p-1, 0x1.0000000000000p-1, 0x1.0000000000000p-1}},
      {5, 4, 12, 9, Filter::Lanczos, {0x1.8268b40000000p-2, 0x1.ca71060000000p-2, 0x1.29aab80000000p-1, 0x1.8b7d4a0000000p-1, 0x1.dc01de0000000p-1, 0x1.00ece00000000p+0, 0x1.0d88fa0000000p+0, 0x1.143d080000000p+0, 0x1.0408840000000p+0, 0x1.cdcc080000000p-1, 0x1.9ef6b00000000p-1, 0x1.82f3360000000p-1, 0x1.0c899a0000000p-1, 0x1.2c05ce0000000p-1, 0x1.655b660000000p-1, 0x1.b3c3f60000000p-1, 0x1.ee0b260000000p-1, 0x1.fe31b00000000p-1, 0x1.0146a40000000p+0, 0x1.fb96b80000000p-1, 0x1.cb0d5a0000000p-1, 0x1.85d19a0000000p-1, 0x1.521d4c0000000p-1, 0x1.35093e0000000p-1, 0x1.8557a60000000p-1, 0x1.9ac5700000000p-1, 0x1.bd2f640000000p-1, 0x1.e570240000000p-1, 0x1.f6c1420000000p-1, 0x1.e286e60000000p-1, 0x1.c4e1460000000p-1, 0x1.9dbbac0000000p-1, 0x1.579ee00000000p-1, 0x1.0706cc0000000p-1, 0x1.a0619e0000000p-2, 0x1.6818440000000p-2, 0x1.fed9a80000000p-1, 0x1.0103f00000000p+0, 0x1.fe85240000000p-1, 0x1.ebec800000000p-1, 0x1.c4999c0000000p-1, 0x1.8724460000000p-1, 0x1.45afda0000000p-1, 0x1.ff25400000000p-2, 0x1.607ef40000000p-2, 0x1.9972020000000p-3, 0x1.d022400000000p-4, 0x1.3422940000000p-4, 0x1.0bb40a0000000p+0, 0x1.033e220000000p+0, 0x1.dd4cd80000000p-1, 0x1.957f6c0000000p-1, 0x1.4390e20000000p-1, 0x1.e8d2760000000p-2, 0x1.50f5e80000000p-2, 0x1.7bc3180000000p-3, 0x1.37a97c0000000p-4, 0x1.82e8260000000p-8, -0x1.758b5a0000000p-6, -0x1.bc34540000000p-6, 0x1.aacca60000000p-1, 0x1.8e3bc00000000p-1, 0x1.53d5620000000p-1, 0x1.f4898a0000000p-2, 0x1.4bc8160000000p-2, 0x1.ae8f700000000p-3, 0x1.d195f40000000p-4, 0x1.129a420000000p-5, 0x1.8ae7fe0000000p-6, 0x1.05ebe80000000p-4, 0x1.bc6bfe0000000p-4, 0x1.2060f60000000p-3, 0x1.018d5a0000000p-1, 0x1.ca67e60000000p-2, 0x1.631a620000000p-2, 0x1.aa1b7c0000000p-3, 0x1.a999120000000p-4, 0x1.3002820000000p-4, 0x1.0bb2c80000000p-4, 0x1.3f480c0000000p-4, 0x1.5a77d60000000p-3, 0x1.33b93a0000000p-2, 0x1.98a7820000000p-2, 0x1.d164c60000000p-2, 0x1.f7c1d20000000p-3, 0x1.9e419e0000000p-3, 0x1.0f19940000000p-3, 0x1.9c7afe0000000p-5, 0x1.e7b86a0000000p-7, 0x1.d368e60000000p-5, 0x1.e5e7940000000p-4, 0x1.9c6f800000000p-3, 0x1.69f19a0000000p-2, 0x1.0fb3940000000p-1, 0x1.4def200000000p-1, 0x1.6e00d40000000p-1, 0x1.9e075a0000000p-4, 0x1.12be200000000p-4, 0x1.4d45c80000000p-6, -0x1.66508a0000000p-6, -0x1.a01f1a0000000p-7, 0x1.25ea920000000p-4, 0x1.63a1760000000p-3, 0x1.2e80b60000000p-2, 0x1.e872860000000p-2, 0x1.58a14c0000000p-1, 0x1.9ad1220000000p-1, 0x1.bb75760000000p-1}},
      {10, 6, 4, 3, Filter::Bicubic, {0x1.b0d7700000000p-1, 0x1.17acfc0000000p-1, 0x1.d7ea840000000p-3, 0x1.5030ee0000000p-1, 0x1.3aa64e0000000p-2, 0x1.5247b20000000p-2, 0x1.9b5ade0000000p-1, 0x1.7347ca0000000p-1, 0x1.0642800000000p-1, 0x1.b8e9360000000p-1, 0x1.dee5220000000p-2, 0x1.0e0ed20000000p-2}},
      {3, 8, 2, 3, Filter::Lanczos, {0x1.8064320000000p-1, 0x1.4682700000000p-1, 0x1.44a64e0000000p-2, 0x1.b060c40000000p-2, 0x1.80b7000000000p-1, 0x1.4d48820000000p-1}},
  };
  for (const auto& c : cases) {
    // The filter is printed as its enum value: 0 is bilinear, 1 is bicubic and 2 is Lanczos.
    const std::string name = size_name(c.w, c.h, c.out_w, c.out_h) + " filter " + std::to_string(int(c.filter));
    // The fixture takes height before width while resize() takes width before height, so the pair
    // is deliberately swapped between the two calls.
    const Plane got = resize(float_plane(c.h, c.w), c.out_w, c.out_h, c.filter);
    ASSERT_EQ(got.width, c.out_w) << name;
    ASSERT_EQ(got.height, c.out_h) << name;
    // This must stop the test on a mismatch, because the loop below indexes the result by the
    // length of the expected list.
    ASSERT_EQ(got.data.size(), c.want.size()) << name;
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(got.data[i], c.want[i]) << name << " sample " << i;
  }
}

// Reductions by large factors: wide windows (up to 25 weights) cut at both ends.
TEST(Resample, LargeLanczosReductionsMatchPillow) {
  // The outputs are too large to list, so each case keeps the sum of all samples and three exact
  // ones.
  struct Case {
    int w, h, out_w, out_h;
    double sum;
    float first, middle, last;
  };
  // The first case runs only the horizontal pass, the second only the vertical pass, the third
  // both. Reducing 1283 to 320 has a ratio of about 4.01, which widens the Lanczos support from 3
  // to about 12.03 inputs on each side; near the borders part of that window falls outside the
  // image.
  const Case cases[] = {
      {1920, 3, 512, 3, 15505.67571258545, 0x1.c52a980000000p-1, 0x1.4f1ac60000000p+3, 0x1.3b73320000000p+4},
      {2, 1080, 2, 288, 291.05863776803017, 0x1.2a2bbe0000000p-1, 0x1.ff926e0000000p-2, 0x1.2480540000000p-1},
      {1283, 5, 320, 2, 4422.349494338036, 0x1.43ad580000000p-1, 0x1.5565620000000p-2, 0x1.b0afc60000000p+3},
  };
  for (const auto& c : cases) {
    const std::string name = size_name(c.w, c.h, c.out_w, c.out_h);
    const Plane got = resize(float_plane(c.h, c.w), c.out_w, c.out_h, Filter::Lanczos);
    ASSERT_EQ(got.data.size(), std::size_t(c.out_w) * c.out_h) << name;
    double sum = 0;
    for (float v : got.data) sum += v;
    // The tolerance is relative: for the first case it is about 1.6e-5, while one last-place step
    // of a float near 19.7 is about 1.9e-6. A single-bit error can therefore slip past the sum,
    // and only the three samples below are held to exact equality.
    EXPECT_NEAR(sum, c.sum, 1e-9 * c.sum) << name;
    EXPECT_EQ(got.data.front(), c.first) << name;
    // The index counts along the rows. For 512 x 3 it is 768, which is row 1, column 256; for 2 x
    // 288 it is 288, the start of row 144.
    EXPECT_EQ(got.data[got.data.size() / 2], c.middle) << name;
    EXPECT_EQ(got.data.back(), c.last) << name;
  }
}

// The 8-bit reduction reads bytes as byte / 255 and must give resize()'s
// numbers for that float image: widths of a few pixels, row counts that
// leave a partial block, odd and even output widths, any filter.
TEST(Resample, UnitBytesReduceAsTheirFloatImage) {
  struct Case {
    int w, h, out_w, out_h;
    Filter filter;
  };
  // Every case changes both the width and the height, as resize_unit() demands; a row that kept
  // one side would throw instead of being compared.
  const Case cases[] = {
      {1920, 1080, 512, 288, Filter::Lanczos}, {641, 479, 511, 383, Filter::Lanczos},
      {7, 600, 6, 512, Filter::Lanczos},       {5, 9, 2, 3, Filter::Lanczos},
      {1024, 5, 512, 2, Filter::Lanczos},      {300, 203, 77, 51, Filter::Bicubic},
      {33, 18, 31, 17, Filter::Bilinear},      {1500, 67, 200, 9, Filter::Lanczos},
      {97, 45, 13, 44, Filter::Lanczos},
  };
  for (const auto& c : cases) {
    const std::string name = size_name(c.w, c.h, c.out_w, c.out_h);
    const Image8 bytes = rgb_image(c.h, c.w);
    Image unit(c.h, c.w, 3);
    // The division is done in single precision on the interleaved samples, giving the very floats
    // that the byte path has to reproduce without building this image.
    for (std::size_t i = 0; i < unit.data.size(); ++i) unit.data[i] = float(bytes.data[i]) / 255.0f;
    const Image want = resize(unit, c.out_w, c.out_h, c.filter);
    const Image got = resize_unit(bytes, c.out_w, c.out_h, c.filter);
    ASSERT_EQ(got.data.size(), want.data.size()) << name;
    // ASSERT ends the test at the first difference. The largest case has 512 * 288 * 3 = 442368
    // samples, and a systematic error would otherwise print a message for each of them.
    for (std::size_t i = 0; i < got.data.size(); ++i) ASSERT_EQ(got.data[i], want.data[i]) << name << " sample " << i;
  }
  // The source is 6 wide and 4 high, so this request keeps the width and only changes the height,
  // which resize_unit() refuses with std::invalid_argument rather than falling back to a single
  // pass.
  EXPECT_THROW(resize_unit(rgb_image(4, 6), 6, 2, Filter::Lanczos), std::invalid_argument);
}

// With both sides kept neither pass may run, so the filter must make no difference and the data
// must compare equal without tolerance.
TEST(Resample, SameSizeIsAnExactCopy) {
  const Plane p = float_plane(4, 6);
  for (Filter f : {Filter::Bilinear, Filter::Bicubic, Filter::Lanczos}) EXPECT_EQ(resize(p, 6, 4, f).data, p.data);
}

// Each channel of a float image is resampled exactly as its own plane.
TEST(Resample, ImageChannelsMatchPlanes) {
  // Channel c holds v * (c + 1) - c, so a plane value of 0.5 becomes 0.5, 0 and -0.5. The channels
  // then differ in scale and offset, and a sample taken from a neighbouring channel shows up. The
  // resize narrows 9 columns to 4 and stretches 5 rows to 11, so one pass reduces while the other
  // enlarges.
  Image im(5, 9, 3);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x)
      for (int c = 0; c < 3; ++c) im.at(y, x, c) = float_plane(5, 9).at(y, x) * float(c + 1) - float(c);
  const Image got = resize(im, 4, 11, Filter::Lanczos);
  for (int c = 0; c < 3; ++c) {
    Plane p(5, 9);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) p.at(y, x) = im.at(y, x, c);
    const Plane want = resize(p, 4, 11, Filter::Lanczos);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(got.at(y, x, c), want.at(y, x)) << "channel " << c;
  }
}

// Bands of rows on several threads give resize()'s numbers for every
// combination of passes, with more rows than one band holds.
TEST(Resample, RowsInBandsMatchResize) {
  struct Case {
    int w, h, out_w, out_h, channels;
    Filter filter;
  };
  // In order: both passes reducing, the width enlarged while the height shrinks, vertical only,
  // horizontal only, no pass at all, and a vertical pass over rows of a single float.
  const Case cases[] = {
      {301, 170, 40, 23, 3, Filter::Lanczos},  {300, 170, 512, 99, 1, Filter::Bilinear},
      {90, 130, 90, 41, 3, Filter::Lanczos},   {90, 75, 33, 75, 1, Filter::Bilinear},
      {20, 70, 20, 70, 3, Filter::Lanczos},    {1, 200, 1, 70, 1, Filter::Bilinear},
  };
  for (const Case& c : cases) {
    const Plane plane = float_plane(c.h, c.w);
    Image in(c.h, c.w, c.channels);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < c.channels; ++k) in.at(y, x, k) = plane.at(y, x) - 0.1f * float(k);
    const Image want = resize(in, c.out_w, c.out_h, c.filter);
    for (int threads : {1, 3}) {
      // The source dimensions go in as height, width, while the target goes in as width, height.
      // The callback may run on several threads at once; it only reads the image it captures by
      // reference and writes to the row it is handed.
      const Image got = resize_rows(
          c.h, c.w, c.channels, [&](int r, float* out) { std::copy_n(in.row(r), in.row_stride(), out); }, c.out_w,
          c.out_h, c.filter, threads);
      const std::string name = size_name(c.w, c.h, c.out_w, c.out_h) + " on " + std::to_string(threads);
      EXPECT_EQ(got.width, c.out_w) << name;
      EXPECT_EQ(got.height, c.out_h) << name;
      // Whole buffers are compared exactly, for one thread and for three, so a sum that depended
      // on where a band starts would fail.
      EXPECT_EQ(got.data, want.data) << name;
    }
  }
}

TEST(Resample, RgbMatchesPillow) {
  struct Case {
    int w, h, out_w, out_h;
    Filter filter;
    std::vector<int> want;
  };
  // Values are interleaved RGB, row by row, so 4x3 lists 36 numbers. The 5x3 to 11x8 Lanczos case
  // contains runs that reach 0 and 255, where overshoot must be clipped instead of wrapping
  // around. The 6x6 to 6x2 case runs the vertical pass alone.
  const Case cases[] = {
      {9, 7, 4, 3, Filter::Lanczos, {102, 128, 146, 137, 140, 146, 128, 131, 132, 116, 111, 120, 125, 149, 114, 127, 126, 110, 138, 112, 115, 130, 125, 162, 113, 154, 146, 144, 118, 122, 108, 115, 132, 138, 74, 120}},
      {9, 7, 4, 3, Filter::Bilinear, {106, 135, 146, 133, 135, 144, 130, 133, 128, 118, 112, 118, 117, 144, 119, 132, 123, 112, 132, 117, 126, 127, 121, 156, 118, 153, 141, 140, 121, 120, 115, 108, 132, 135, 83, 125}},
      {9, 7, 4, 3, Filter::Bicubic, {102, 132, 147, 135, 138, 145, 131, 132, 130, 117, 110, 117, 122, 146, 115, 128, 125, 110, 136, 115, 118, 128, 124, 163, 116, 155, 144, 145, 118, 119, 108, 111, 134, 138, 79, 123}},
      {5, 3, 11, 8, Filter::Lanczos, {0, 40, 83, 0, 45, 86, 10, 57, 98, 29, 69, 127, 42, 81, 170, 50, 103, 207, 57, 140, 229, 78, 183, 241, 122, 212, 254, 162, 224, 255, 183, 228, 255, 2, 51, 107, 6, 60, 117, 22, 77, 134, 44, 101, 152, 64, 121, 164, 81, 134, 173, 98, 143, 186, 115, 154, 205, 129, 173, 229, 139, 190, 246, 144, 199, 252, 23, 69, 149, 26, 84, 167, 41, 112, 193, 69, 154, 194, 100, 187, 153, 132, 185, 115, 167, 147, 113, 176, 105, 146, 141, 107, 188, 100, 132, 215, 77, 150, 227, 61, 109, 184, 67, 124, 212, 84, 151, 247, 115, 202, 233, 145, 248, 137, 182, 235, 51, 233, 149, 38, 238, 53, 84, 155, 39, 135, 61, 74, 162, 10, 102, 176, 111, 171, 161, 126, 169, 190, 150, 162, 228, 172, 182, 218, 167, 227, 123, 173, 226, 42, 218, 145, 41, 233, 50, 86, 158, 40, 106, 65, 78, 99, 15, 107, 99, 146, 222, 92, 171, 195, 113, 206, 139, 146, 210, 105, 157, 153, 134, 119, 109, 162, 92, 128, 135, 121, 164, 98, 150, 149, 109, 116, 110, 141, 59, 89, 162, 38, 164, 252, 33, 195, 206, 46, 237, 113, 72, 229, 37, 104, 134, 51, 120, 51, 104, 143, 47, 128, 196, 99, 144, 211, 139, 176, 134, 152, 201, 42, 159, 214, 4, 175, 255, 0, 210, 212, 6, 255, 98, 28, 240, 0, 72, 122, 2, 120, 17, 70, 174, 0, 123, 242, 60, 172, 248, 134, 215, 146, 177, 237, 31, 201, 246, 0}},
      {6, 6, 6, 2, Filter::Bicubic, {79, 132, 121, 136, 118, 171, 114, 167, 99, 164, 102, 155, 97, 150, 132, 146, 135, 118, 120, 173, 125, 128, 151, 113, 87, 140, 122, 166, 78, 131, 123, 176, 108, 137, 88, 148}},
  };
  for (const auto& c : cases) {
    const std::string name = size_name(c.w, c.h, c.out_w, c.out_h) + " filter " + std::to_string(int(c.filter));
    const Image8 got = resize(rgb_image(c.h, c.w), c.out_w, c.out_h, c.filter);
    ASSERT_EQ(got.width, c.out_w) << name;
    ASSERT_EQ(got.height, c.out_h) << name;
    ASSERT_EQ(got.data.size(), c.want.size()) << name;
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(int(got.data[i]), c.want[i]) << name << " sample " << i;
  }
}

// Covers blocks cut short at the right and bottom edges, which must be averaged over the pixels
// they really hold and not over the full block size.
TEST(Resample, ReduceMatchesPillow) {
  struct Case {
    int w, h, fx, fy;
    std::vector<int> want;
  };
  // In the first case the top left block sums in red to 0 + 37 + 74 + 91 + 139 + 187 = 528, and
  // 528 / 6 = 88. Its last block holds just the pixel x = 6, y = 4, so the pixel comes back
  // unchanged as 151, 204, 1.
  const Case cases[] = {
      {7, 5, 3, 2, {88, 141, 151, 130, 140, 151, 173, 98, 151, 121, 132, 99, 144, 112, 122, 137, 62, 115, 103, 156, 124, 113, 166, 134, 151, 204, 1}},
      {7, 5, 2, 2, {67, 120, 173, 152, 141, 130, 109, 162, 151, 173, 98, 151, 132, 121, 110, 133, 122, 111, 134, 123, 112, 137, 62, 115, 149, 202, 127, 55, 108, 161, 123, 176, 101, 151, 204, 1}},
      {7, 5, 1, 3, {91, 144, 111, 139, 106, 159, 101, 154, 122, 149, 117, 170, 112, 165, 133, 160, 128, 95, 123, 90, 143, 63, 116, 169, 138, 191, 116, 86, 139, 64, 161, 86, 139, 109, 162, 87, 91, 144, 197, 201, 126, 51}},
      {13, 8, 6, 6, {124, 135, 131, 115, 111, 143, 197, 165, 47, 114, 124, 156, 125, 114, 145, 122, 47, 100}},
      {5, 9, 5, 1, {74, 127, 180, 136, 137, 139, 146, 148, 99, 106, 107, 109, 116, 169, 120, 141, 142, 144, 114, 116, 117, 124, 126, 179, 135, 86, 139}},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + " by " + std::to_string(c.fx) + "x" +
                             std::to_string(c.fy);
    const Image8 got = reduce(rgb_image(c.h, c.w), c.fx, c.fy);
    // Adding the factor less one before the integer division rounds up: 7 columns by 3 give (7 +
    // 2) / 3 = 3, the third block being one column wide.
    ASSERT_EQ(got.width, (c.w + c.fx - 1) / c.fx) << name;
    ASSERT_EQ(got.height, (c.h + c.fy - 1) / c.fy) << name;
    ASSERT_EQ(got.data.size(), c.want.size()) << name;
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(int(got.data[i]), c.want[i]) << name << " sample " << i;
  }
}

// Pillow divides a block sum by a truncated fixed-point reciprocal, so a sum
// that lands exactly on a multiple of n after adding n / 2 comes out one level
// low, except for powers of two: 10.5 over 6 x 6 gives 10, over 2 x 2 gives 11.
TEST(Resample, ReduceRoundsAsPillow) {
  struct Case {
    int fx, fy, low, raised, want;  // block of `low` with `raised` samples one higher
  };
  // Each row puts the sum plus n / 2 exactly on a multiple of n. For 6 x 6 that is 378 + 18 = 396
  // = 11 * 36, which yields 10. For 5 x 7 it is 7018 + 17 = 7035 = 201 * 35, which yields 200
  // although the true mean is about 200.51. A plain integer division would return the higher level
  // in these cases.
  const Case cases[] = {
      {6, 6, 10, 18, 10}, {2, 2, 10, 2, 11}, {5, 7, 200, 18, 200},
      {3, 3, 100, 5, 100}, {7, 1, 50, 4, 50}, {1, 6, 254, 3, 254},
  };
  for (const auto& c : cases) {
    Image8 block(c.fy, c.fx, 3, 0);
    // Only the first channel is filled, hence the step of 3; the other two stay 0. The image is
    // exactly one block, so the result is a single pixel and the position of the raised samples
    // does not matter.
    for (int i = 0; i < c.fx * c.fy; ++i) block.data[std::size_t(i) * 3] = std::uint8_t(c.low + (i < c.raised ? 1 : 0));
    EXPECT_EQ(int(reduce(block, c.fx, c.fy).data[0]), c.want) << c.fx << "x" << c.fy << " raised " << c.raised;
  }
}

TEST(Resample, ThumbnailSize) {
  struct Case {
    int w, h, out_w, out_h;
  };
  // For 1080 x 1920 the width limits and the exact height is 568.9; 320 / 569 lies nearer to
  // 0.5625 than 320 / 568, so 569 wins. For 320 x 1281 the height limits and 319.75 becomes 320.
  // The very thin images would scale to less than one pixel and are held at 1, and 64 x 48 shows
  // that nothing is enlarged.
  const Case cases[] = {
      {4000, 3000, 320, 240},
      {1920, 1080, 320, 180},
      {1080, 1920, 320, 569},
      {100, 2000, 64, 1280},
      {321, 1280, 320, 1276},
      {320, 1281, 320, 1280},
      {1, 10000, 1, 1280},
      {10000, 1, 320, 1},
      {320, 1280, 320, 1280},
      {64, 48, 64, 48},
      {1283, 517, 320, 129},
      {2000, 3, 320, 1},
  };
  // The parentheses around Size{...} are required, because the preprocessor would otherwise split
  // the macro argument at the comma inside the braces.
  for (const auto& c : cases)
    EXPECT_EQ(thumbnail_size(c.w, c.h), (Size{c.out_w, c.out_h})) << c.w << "x" << c.h;
}

// The 64-bit FNV-1a hash: each byte is mixed in by XOR before the multiplication, which wraps
// modulo 2^64 as unsigned arithmetic does. It depends on the order of the bytes, so swapped
// samples that leave the sum unchanged still alter it.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (auto b : bytes) h = (h ^ b) * 0x100000001b3ULL;
  return h;
}

// Direct bicubic (700 x 90), reduced by 2 first (1400 x 300), reduced with
// partial last blocks and a fractional extent (1283 x 517), and a tall strip.
TEST(Resample, ThumbnailMatchesPillow) {
  struct Case {
    int w, h, out_w, out_h;
    std::uint64_t hash;
    long long sum;
    int middle[3], corner[3];  // pixels (h/2, w/3) and the last one
  };
  // Half the ratio decides the first reduction. For 1283 x 517 the ratios are about 4.01 on both
  // sides, so both factors are 2; the reduced image has 642 x 259 pixels but covers an extent of
  // 641.5 x 258.5. For 90 x 5000 the ratios are about 3.9, half of which has the whole part 1, so
  // that strip goes straight to the bicubic passes.
  const Case cases[] = {
      {700, 90, 320, 41, 1749466764489769860ull, 5020487, {120, 163, 143}, {100, 134, 134}},
      {1400, 300, 320, 69, 18165569407364887198ull, 8454093, {116, 132, 140}, {107, 155, 100}},
      {1283, 517, 320, 129, 17932411105214444868ull, 15805707, {131, 126, 117}, {129, 123, 135}},
      {90, 5000, 23, 1280, 8698259748570290191ull, 11261160, {125, 133, 137}, {113, 137, 124}},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
    const Image8 got = thumbnail(rgb_image(c.h, c.w));
    ASSERT_EQ(got.width, c.out_w) << name;
    ASSERT_EQ(got.height, c.out_h) << name;
    long long sum = 0;
    for (auto v : got.data) sum += v;
    // The sum and the sampled pixels hint at how far a wrong result is off, while the hash at the
    // end covers every byte but says only that something differs.
    EXPECT_EQ(sum, c.sum) << name;
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(int(got.at(c.out_h / 2, c.out_w / 3, ch)), c.middle[ch]) << name;
      EXPECT_EQ(int(got.at(c.out_h - 1, c.out_w - 1, ch)), c.corner[ch]) << name;
    }
    EXPECT_EQ(fnv1a(got.data), c.hash) << name;
  }
}

// An image 64 wide and 48 high already fits the default box, so its bytes must come back without
// any filtering or rounding.
TEST(Resample, ThumbnailOfASmallImageIsUnchanged) {
  const Image8 im = rgb_image(48, 64);
  EXPECT_EQ(thumbnail(im).data, im.data);
}

// A zero or negative target side, a zero reduction factor and an image without width must each
// raise ValueError instead of reaching a division or an allocation with that number.
TEST(Resample, RejectsEmptySizes) {
  EXPECT_THROW(resize(float_plane(2, 2), 0, 2, Filter::Bilinear), ValueError);
  EXPECT_THROW(resize(rgb_image(2, 2), 2, -1, Filter::Lanczos), ValueError);
  EXPECT_THROW(reduce(rgb_image(2, 2), 0, 1), ValueError);
  EXPECT_THROW(thumbnail_size(0, 5), ValueError);
}

}  // namespace
}  // namespace larkvane::image_shield
