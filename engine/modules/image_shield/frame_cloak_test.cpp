/*
 * Checks the frame cloak from its size arithmetic up to whole frames. Synthetic frames go through
 * a FrameCloak built for exactly their size, and the result is compared with the formula, with
 * stored reference numbers, with the contrast-mask bound or with another path through the same
 * class. The float path is checked first and then serves as the yardstick for the 8-bit path,
 * which must agree byte for byte on one thread and on several. The last tests cover the
 * byte-to-unit conversions behind that agreement and the refusal of frames of another shape.
 */
#include "modules/image_shield/frame_cloak.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "modules/errors.hpp"
#include "modules/image_shield/frame_rows.hpp"
#include "modules/image_shield/texture.hpp"

namespace larkvane::image_shield {
namespace {

// Stripes of a smooth ramp on a checkerboard of black blocks, with sparse
// bright dots: flat, textured and saturated areas in one frame.
Image test_frame(int h, int w) {
  Image x(h, w, 3);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < 3; ++c) {
        // Blocks are 23 rows by 37 columns, and the one at the origin is black. The ramp spans 0.1
        // to 0.9, so a dot of 0.3 near its crest can reach 1.2, which is why the sum is clamped.
        const double v = (std::sin(i * 0.05 + c) * 0.4 + 0.5) * ((i / 37 + y / 23) % 2) +
                         0.3 * (((y * 7 + i * 3 + c) % 5) == 0 ? 1 : 0);
        x.at(y, i, c) = static_cast<float>(std::clamp(v, 0.0, 1.0));
      }
  return x;
}

TEST(FrameCloak, WorkingSize) {
  struct Case {
    int h, w, work_h, work_w;
  };
  // Rounding is half to even: 5x1024 has scale 2, so 5 becomes 2.5 and then 2, while 7 becomes 3.5
  // and then 4. At 1x5000 the short side would round to 0 and is held at 1. A longer side of
  // exactly 512 leaves the frame as it is.
  const Case cases[] = {
      {1080, 1920, 288, 512}, {720, 1280, 288, 512}, {2160, 3840, 288, 512}, {3000, 4000, 384, 512},
      {512, 300, 512, 300},   {600, 7, 512, 6},      {5, 1024, 2, 512},      {7, 1024, 4, 512},
      {1, 1, 1, 1},           {1, 5000, 1, 512},     {1, 513, 1, 512},       {512, 512, 512, 512},
  };
  for (const auto& c : cases) {
    const WorkSize got = work_size(c.h, c.w);
    EXPECT_EQ(got.height, c.work_h) << c.h << "x" << c.w;
    EXPECT_EQ(got.width, c.work_w) << c.h << "x" << c.w;
  }
  const FrameCloak cloak({"glaze"}, "", {{"glaze", 0.05}}, 5, 1024);
  EXPECT_EQ(cloak.work_height(), 2);
  EXPECT_EQ(cloak.work_width(), 512);
}

TEST(FrameCloak, WithoutMethodsCopiesTheFrame) {
  const FrameCloak cloak({}, "x", {}, 30, 40);
  EXPECT_FALSE(cloak.has_texture());
  EXPECT_EQ(cloak.eps(), 0.0f);
  const Image x = test_frame(30, 40);
  // Without a texture apply() returns before any resampling, so equality is exact.
  EXPECT_EQ(cloak.apply(x).data, x.data);
}

// Up to 512 pixels both resamplings are copies, so the change is exactly
// ε·M·T (within the bound by construction).
TEST(FrameCloak, SmallFrameAddsTheShapedTexture) {
  const EpsMap eps{{"glaze", 0.05}, {"nightshade", 0.07}};
  const std::vector<std::string> both = {"glaze", "nightshade"};
  const Image x = test_frame(60, 45);
  const FrameCloak cloak(both, "me", eps, 60, 45);
  const Image y = cloak.apply(x);
  const JointTexture joint = joint_texture(both, "me", 60, 45, eps);
  const Plane m = texture_map(x);
  ASSERT_EQ(y.data.size(), x.data.size());
  for (std::size_t i = 0; i < m.data.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const std::size_t k = i * 3 + c;
      // The joint scale for eps 0.05 and 0.07 is the larger one. The brackets follow
      // work_change(), which multiplies eps by the mask first; another order could round
      // differently and break the exact comparison below.
      const float d = (0.07f * m.data[i]) * joint.texture.data[k];
      EXPECT_EQ(y.data[k], std::clamp(x.data[k] + d, 0.0f, 1.0f)) << "sample " << k;
    }
}

// Values: numpy, SciPy and Pillow (mode "F" resize) running the same steps.
TEST(FrameCloak, MatchesReference) {
  struct Point {
    int y, x;
    float rgb[3];
  };
  struct Case {
    std::vector<std::string> methods;
    EpsMap eps;
    int h, w;
    double sum, change;  // Σ y and Σ |y − x|
    Point points[4];
  };
  // Both frames shrink on both sides, 40x700 to 29x512 and 600x130 to 512x111, so both resampling
  // passes run each way. The points include the bottom right corner, and 7,11 lies in a black
  // block and must stay at 0.
  const Case cases[] = {
      {{"glaze"}, {{"glaze", 0.05}}, 40, 700, 26042.016636638804, 1334.4261720468248,
       {{20, 233, {0x1.849ff40000000p-7, 0x1.08f6760000000p-2, 0x0.0p+0}},
        {39, 699, {0x1.504cc40000000p-1, 0x1.00cfd20000000p-3, 0x1.fecd880000000p-3}},
        {7, 11, {0x0.0p+0, 0x0.0p+0, 0x0.0p+0}},
        {13, 350, {0x1.8dcac80000000p-4, 0x1.623bd60000000p-2, 0x1.664fec0000000p-1}}}},
      {{"glaze", "nightshade"}, {{"glaze", 0.05}, {"nightshade", 0.08}}, 600, 130, 74009.7524809896,
       7177.110234005644,
       {{300, 43, {0x0.0p+0, 0x1.81bcb80000000p-2, 0x0.0p+0}},
        {599, 129, {0x1.d484080000000p-1, 0x1.ba07960000000p-1, 0x1.820c100000000p-1}},
        {7, 11, {0x0.0p+0, 0x0.0p+0, 0x0.0p+0}},
        {200, 65, {0x1.76dfa00000000p-1, 0x1.a3fb040000000p-3, 0x1.c226e40000000p-4}}}},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.h) + "x" + std::to_string(c.w);
    const Image x = test_frame(c.h, c.w);
    const Image y = FrameCloak(c.methods, "", c.eps, c.h, c.w).apply(x);
    // Summed in double: near 26042 neighbouring floats are about 0.002 apart, coarser than the
    // 1e-3 tolerance.
    double sum = 0, change = 0;
    for (std::size_t k = 0; k < y.data.size(); ++k) {
      sum += y.data[k];
      change += std::fabs(double(y.data[k]) - x.data[k]);
    }
    EXPECT_NEAR(sum, c.sum, 1e-3) << name;
    EXPECT_NEAR(change, c.change, 1e-3) << name;
    for (const auto& p : c.points)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(y.at(p.y, p.x, ch), p.rgb[ch], 1e-6) << name << " at " << p.y << "," << p.x << "," << ch;
  }
}

TEST(FrameCloak, ChangeStaysWithinEpsTimesTheMask) {
  struct Case {
    std::vector<std::string> methods;
    EpsMap eps;
    float bound_eps;
    int h, w;
  };
  // bound_eps is the largest eps of the chosen methods. The sizes include one-pixel sides, frames
  // that are not resampled and one barely above the working size.
  const Case cases[] = {
      {{"glaze"}, {{"glaze", 0.05}}, 0.05f, 1, 1},
      {{"nightshade"}, {{"nightshade", 0.10}}, 0.10f, 1, 600},
      {{"glaze", "nightshade"}, {{"glaze", 0.05}, {"nightshade", 0.08}}, 0.08f, 600, 1},
      {{"glaze", "nightshade"}, {{"glaze", 0.05}, {"nightshade", 0.08}}, 0.08f, 37, 701},
      {{"glaze"}, {{"glaze", 0.20}}, 0.20f, 513, 515},
      {{"nightshade"}, {{"nightshade", 0.03}}, 0.03f, 301, 1100},
      {{"glaze", "nightshade"}, {{"glaze", 0.12}, {"nightshade", 0.02}}, 0.12f, 9, 3},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.h) + "x" + std::to_string(c.w);
    const Image x = test_frame(c.h, c.w);
    const FrameCloak cloak(c.methods, "bound", c.eps, c.h, c.w);
    EXPECT_EQ(cloak.eps(), c.bound_eps) << name;
    const Image y = cloak.apply(x);
    // The bound uses the mask of the full-size frame, whereas the change was shaped by the
    // working-size mask and then enlarged. Only the clamp when a row is finished makes the two
    // agree.
    const Plane m = texture_map(x);
    float largest = 0.0f;
    for (std::size_t i = 0; i < m.data.size(); ++i)
      for (int ch = 0; ch < 3; ++ch) {
        const std::size_t k = i * 3 + ch;
        const float change = std::fabs(y.data[k] - x.data[k]);
        largest = std::max(largest, change);
        ASSERT_LE(change, c.bound_eps * m.data[i] + 1e-7f) << name << " sample " << k;
        ASSERT_GE(y.data[k], 0.0f) << name;
        ASSERT_LE(y.data[k], 1.0f) << name;
      }
    // A cloak that changed nothing would meet every bound above, so some change is required.
    EXPECT_GT(largest, 0.0f) << name;
  }
}

TEST(FrameCloak, FlatFramesChangeByAQuarterAtMost) {
  const FrameCloak cloak({"glaze", "nightshade"}, "", {{"glaze", 0.05}, {"nightshade", 0.05}}, 700, 90);
  const Image grey(700, 90, 3, 0.5f);
  const Image y = cloak.apply(grey);
  // A flat area has no luma deviation, so its mask sits at the floor of 0.25 and the change is at
  // most 0.25 × 0.05 = 0.0125.
  for (float v : y.data) ASSERT_LE(std::fabs(v - 0.5f), 0.25f * 0.05f + 1e-7f);
  const Image white(700, 90, 3, 1.0f);
  for (float v : cloak.apply(white).data) ASSERT_LE(v, 1.0f);
  EXPECT_NE(y.data, grey.data);
}

TEST(FrameCloak, ApplyIsRepeatableAndThreadSafe) {
  const FrameCloak cloak({"glaze"}, "threads", {{"glaze", 0.05}}, 333, 777);
  const Image x = test_frame(333, 777);
  const Image before = x;
  const Image first = cloak.apply(x);
  // Sized before the threads start, so the references they hold stay valid and each thread writes
  // only its own element.
  std::vector<Image> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&cloak, &x, &r] { r = cloak.apply(x); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.data, first.data);
  EXPECT_EQ(x.data, before.data);
}

// The equal-ε mix of a single pixel whose two textures cancel has no spread;
// the frame keeps its value instead of turning NaN.
TEST(FrameCloak, SinglePixelWithCancellingTexturesStaysFinite) {
  // The target string and the equal eps values select the cancelling case; changing either may
  // leave it untested.
  const FrameCloak cloak({"glaze", "nightshade"}, "t17", {{"glaze", 0.05}, {"nightshade", 0.05}}, 1, 1);
  const Image x(1, 1, 3, 0.4f);
  const Image y = cloak.apply(x);
  for (float v : y.data) {
    EXPECT_FALSE(std::isnan(v));
    EXPECT_EQ(v, 0.4f);
  }
}

// The 8-bit path must give the float path's numbers, rounded: frames whose two
// sides both shrink to the working size, one side only, and none.
TEST(FrameCloak, EightBitFramesMatchTheFloatPath) {
  struct Case {
    int h, w;
  };
  // 1x600 and 130x513 shrink in width only, as 130 / 1.002 rounds back to 130. Widths such as 7
  // and 1923 are not multiples of eight, so the vector rows also need their one-pixel tails.
  for (const Case c : {Case{300, 700}, Case{600, 7}, Case{5, 1024}, Case{1, 600}, Case{40, 30}, Case{130, 513},
                       Case{1081, 1923}, Case{523, 517}}) {
    const FrameCloak cloak({"glaze", "nightshade"}, "eight", {{"glaze", 0.05}, {"nightshade", 0.08}}, c.h, c.w);
    const Image source = test_frame(c.h, c.w);
    BasicImage<std::uint8_t> x(c.h, c.w, 3);
    Image unit(c.h, c.w, 3);
    for (std::size_t i = 0; i < x.data.size(); ++i) {
      x.data[i] = std::uint8_t(std::lround(source.data[i] * 255.0f));
      // The same quotient the 8-bit path stands for, so both paths start from equal floats.
      unit.data[i] = float(x.data[i]) / 255.0f;
    }
    const Image want = cloak.apply(unit);
    // One thread, and bands of rows on several.
    for (int threads : {1, 3}) {
      // One thread takes the AVX2 rows if the processor has them and both sides shrink. Three
      // threads take bands of 64 rows, 17 of them for 1081 rows, whose seams must not show.
      const BasicImage<std::uint8_t> got = cloak.apply_8bit(x, threads);
      const std::string name = std::to_string(c.h) + "x" + std::to_string(c.w) + " on " + std::to_string(threads);
      ASSERT_EQ(got.data.size(), want.data.size()) << name;
      std::size_t changed = 0;
      for (std::size_t i = 0; i < got.data.size(); ++i) {
        ASSERT_EQ(got.data[i], std::uint8_t(std::nearbyint(want.data[i] * 255.0f))) << name << " at " << i;
        changed += got.data[i] != x.data[i];
      }
      EXPECT_GT(changed, 0u) << name;
    }
  }
  // The swapped sides give the same 1800 samples, so a check of the length alone would miss this.
  EXPECT_THROW(FrameCloak({"glaze"}, "", {{"glaze", 0.05}}, 20, 30).apply_8bit(BasicImage<std::uint8_t>(30, 20, 3)),
               ValueError);
}

// The 8-bit kernels make byte / 255 as float(double(v) · (1 / 255)), which
// vectorises where the division does not; it must be the same float.
TEST(FrameCloak, UnitBytesByMultiplicationAreTheQuotients) {
  for (int v = 0; v < 256; ++v) EXPECT_EQ(float(double(v) * (1.0 / 255.0)), float(v) / 255.0f) << "byte " << v;
}

// The AVX2 rows make byte / 255 with a product and a fused correction
// instead; every byte, in whole vectors and in the tail of a row.
TEST(FrameCloak, UnitBytesOfTheVectorRowsAreTheQuotients) {
  // Asked first because a build without the vector rows throws from unit_row_avx2().
  if (!frame_rows_avx2()) GTEST_SKIP() << "no AVX2";
  // 259 bytes make 32 whole vectors of eight, which hold all 256 values, and a tail of three: 255,
  // 254 and 253.
  std::vector<std::uint8_t> bytes(259);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i < 256 ? i : 255 - i % 256);
  std::vector<float> got(bytes.size());
  unit_row_avx2(bytes.data(), bytes.size(), got.data());
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(got[i], float(bytes[i]) / 255.0f) << "byte " << int(bytes[i]);
}

TEST(FrameCloak, RejectsAFrameOfAnotherShape) {
  const FrameCloak cloak({"glaze"}, "", {{"glaze", 0.05}}, 20, 30);
  EXPECT_THROW(cloak.apply(Image(30, 20, 3)), ValueError);
  EXPECT_THROW(cloak.apply(Image(20, 30, 4)), ValueError);
  // The shape is checked before the early return for a missing texture, so a cloak that only
  // copies still rejects a wrong size.
  const FrameCloak none({}, "", {}, 20, 30);
  EXPECT_THROW(none.apply(Image(21, 30, 3)), ValueError);
}

}  // namespace
}  // namespace larkvane::image_shield
