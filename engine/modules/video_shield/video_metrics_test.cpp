/*
 * Checks the choice of sampled frames, the measures of one frame and their collection over a job,
 * all on small frames made in memory. Expected values come from arithmetic or from a second
 * measurement without a mask, so no video program is needed.
 */
#include "modules/video_shield/video_metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace larkvane::video_shield {
namespace {

TEST(SampleFrames, SpreadsThirtyPositionsOverTheExpectedLength) {
  struct Case {
    std::int64_t expected;
    // Size of the set, where positions that round to the same frame count once: for 5 expected
    // frames the 30 positions fall together into 5.
    std::size_t count;
    std::set<std::int64_t> some;  // members that must be there
  };
  // For 300 the step is 299/29 = 10.31, which gives 10, 20.62 → 21 and, for i = 28, 288.69 → 289.
  // For 31 one frame must be skipped: 14.48 → 14 is followed by 15.52 → 16.
  const Case cases[] = {
      {300, 30, {0, 10, 21, 289, 299}},
      {30, 30, {0, 1, 28, 29}},
      {31, 30, {0, 1, 2, 29, 30}},
      {5, 5, {0, 1, 2, 3, 4}},
      {2, 2, {0, 1}},
      {1, 1, {0}},
      {0, 1, {0}},
  };
  for (const auto& c : cases) {
    auto at = sample_frames(c.expected);
    EXPECT_EQ(at.size(), c.count) << "expected " << c.expected;
    for (auto n : c.some) EXPECT_EQ(at.count(n), 1u) << "expected " << c.expected << ", frame " << n;
    EXPECT_LE(*at.rbegin(), std::max<std::int64_t>(0, c.expected - 1)) << "expected " << c.expected;
  }
}

Frame ramp(int h, int w) {
  Frame f(h, w, 3);
  // The remainder by 255 keeps samples at 254 or less, so the test below can add 1 without
  // wrapping to 0.
  for (std::size_t i = 0; i < f.size(); ++i) f.data[i] = std::uint8_t((i * 37) % 255);
  return f;
}

TEST(MeasureFrame, MaskedPixelsCountAsUnchanged) {
  const int h = 24, w = 32;
  Frame x = ramp(h, w);
  // Rows 4 to 11 and columns 8 to 19 get masked: 96 of 768 pixels, which leaves 672.
  Mask mask(h, w, 0);
  for (int yy = 4; yy < 12; ++yy)
    for (int xx = 8; xx < 20; ++xx) mask.at(yy, xx) = 255;

  // One level up everywhere outside the mask, garbage inside it.
  Frame y = x, same_outside = x;
  int largest_inside = 0;
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx)
      for (int c = 0; c < 3; ++c) {
        if (mask.at(yy, xx)) {
          y.at(yy, xx, c) = std::uint8_t(255 - x.at(yy, xx, c));
          // Turning v into 255 − v changes it by |255 − 2v|, which is odd and so never 0. Without
          // the mask, L∞ must find the largest of these.
          largest_inside = std::max(largest_inside, std::abs(255 - 2 * int(x.at(yy, xx, c))));
        } else {
          y.at(yy, xx, c) = std::uint8_t(x.at(yy, xx, c) + 1);
          same_outside.at(yy, xx, c) = y.at(yy, xx, c);
        }
      }

  FrameMeasure masked = measure_frame(x, y, &mask, true);
  // This frame equals x under the mask, so measuring it without one must give the same PSNR and
  // SSIM.
  FrameMeasure reference = measure_frame(x, same_outside, nullptr, true);
  EXPECT_EQ(masked.linf, 1.0);
  EXPECT_EQ(measure_frame(x, y, nullptr, false).linf, double(largest_inside));
  ASSERT_TRUE(masked.psnr && masked.ssim);
  EXPECT_DOUBLE_EQ(*masked.psnr, *reference.psnr);
  EXPECT_DOUBLE_EQ(*masked.ssim, *reference.ssim);
  // 1/255 on 672 of 768 pixels.
  EXPECT_NEAR(*masked.psnr, 10.0 * std::log10(255.0 * 255.0 * 768.0 / 672.0), 1e-3);
  EXPECT_LT(*masked.ssim, 1.0);

  FrameMeasure unsampled = measure_frame(x, y, &mask, false);
  EXPECT_FALSE(unsampled.psnr || unsampled.ssim);
}

TEST(MeasureFrame, UnchangedFrameHasInfinitePsnrAndFullSsim) {
  Frame x = ramp(16, 16);
  FrameMeasure m = measure_frame(x, x, nullptr, true);
  EXPECT_EQ(m.linf, 0.0);
  EXPECT_TRUE(std::isinf(*m.psnr));
  EXPECT_DOUBLE_EQ(*m.ssim, 1.0);
}

TEST(VideoMeasures, MapHoldsTheLabelsInOrder) {
  VideoMeasures measures(5);
  // Added out of frame order, as threads may do.
  measures.add(3, {4.0, 30.0, 0.5});
  measures.add(0, {2.0, 40.0, 0.9});
  measures.add(1, {7.0, std::numeric_limits<double>::infinity(), 1.0});  // left out of the PSNR mean
  measures.add(2, {1.0, std::nullopt, std::nullopt});

  Json audio = {{"Audio SNR (dB)", 31.5}};
  Json m = measures.metrics(4, audio);
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"PSNR (dB)", "SSIM", "L∞ (/255)", "Frames", "Audio SNR (dB)"}));
  // (40 + 30) / 2. The frame with infinite PSNR still counts in the SSIM mean, (0.9 + 1.0 + 0.5) /
  // 3 = 0.8, and sets the largest L∞.
  EXPECT_DOUBLE_EQ(m["PSNR (dB)"].get<double>(), 35.0);
  EXPECT_DOUBLE_EQ(m["SSIM"].get<double>(), 0.8);
  EXPECT_EQ(m["L∞ (/255)"].get<double>(), 7.0);
  EXPECT_EQ(m["Frames"].get<int>(), 4);

  // With no finite PSNR at all the metric is infinite, and without audio metrics four labels
  // remain.
  VideoMeasures unchanged(1);
  unchanged.add(0, {0.0, std::numeric_limits<double>::infinity(), 1.0});
  Json u = unchanged.metrics(1, Json::object());
  EXPECT_TRUE(std::isinf(u["PSNR (dB)"].get<double>()));
  EXPECT_EQ(u.size(), 4u);
}

}  // namespace
}  // namespace larkvane::video_shield
