#include "modules/measures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace larkvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Two fixtures that are exact in single precision, so that the reference values
// below (SciPy's gaussian_filter and numpy on the same arrays) apply bit for bit
// to the inputs.
Plane pattern_a(int h, int w) {
  Plane p(h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(y, x) = float((x * 7 + y * 13) % 17) / 16.0f;
  return p;
}

Plane pattern_b(int h, int w) {
  Plane p(h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(y, x) = float((x * 5 + y * 3 + x * y) % 11) / 10.0f;
  return p;
}

TEST(Mmss, RoundsToMicrosecondsThenUp) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0:00"},          {5.2, "0:06"},          {59.9999996, "1:00"}, {60.0000004, "1:00"},
      {60.0000006, "1:01"}, {3661, "61:01"},        {86400, "1440:00"},   {86400.5, "1440:01"},
      {86400.0000004, "1440:00"}, {0.0000004, "0:00"}, {0.0000006, "0:01"}, {59, "0:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(mmss(c.seconds), c.text) << "seconds " << c.seconds;
}

// Reference values from SciPy 1.10 / numpy 1.24 on pattern_a and pattern_b.
// The short shapes put every sample within the window's radius of a border,
// where the reflection has to wrap more than once.
TEST(Measures, AgreeWithReferenceValues) {
  const struct {
    int h, w;
    double range, ssim, psnr, shift;
  } cases[] = {
      {1, 3, 1.0, 0.9824108891325315, 21.86391215695493, 0.0},
      {2, 7, 1.0, -0.01227732871392767, 6.768123823459921, 0.9961266350132923},
      {4, 6, 1.0, 0.038019728711932134, 7.214994646738515, 0.9574244279052416},
      {13, 17, 1.0, 0.12041968111753489, 7.701728566834046, 0.8851634698302513},
      {32, 20, 1.0, 0.040896463414403894, 7.426707045334919, 0.9633844111333493},
      {13, 17, 2.5, 0.14171449265593195, 7.701728566834046, 0.8851634698302513},
      {6, 1, 0.5, 0.31682844059355814, 8.558151424562906, 0.6558509109597159},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.w) + " range " + std::to_string(c.range));
    const Plane a = pattern_a(c.h, c.w), b = pattern_b(c.h, c.w);
    EXPECT_NEAR(ssim(a, b, c.range), c.ssim, 1e-13);
    EXPECT_NEAR(psnr(a.data, b.data), c.psnr, 1e-12);
    EXPECT_NEAR(shift(a.data, b.data), c.shift, 1e-13);

    PlaneD da(c.h, c.w), db(c.h, c.w);
    for (std::size_t i = 0; i < a.size(); ++i) {
      da.data[i] = a.data[i];
      db.data[i] = b.data[i];
    }
    EXPECT_NEAR(ssim(da, db, c.range), c.ssim, 1e-13);
    EXPECT_NEAR(psnr(da.data, db.data), c.psnr, 1e-12);
    EXPECT_NEAR(shift(da.data, db.data), c.shift, 1e-13);
  }
}

TEST(Ssim, EqualArraysGiveExactlyOne) {
  const struct {
    const char* name;
    Plane plane;
    double range;
  } cases[] = {
      {"1x1", Plane(1, 1, 0.3f), 1.0},
      {"constant 5x9", Plane(5, 9, 0.7f), 1.0},
      {"zeros 8x8", Plane(8, 8, 0.0f), 1.0},
      {"pattern 13x17", pattern_a(13, 17), 1.0},
      {"pattern 13x17 range 0.25", pattern_a(13, 17), 0.25},
      {"pattern 40x3 range 255", pattern_b(40, 3), 255.0},
  };
  for (const auto& c : cases) EXPECT_EQ(ssim(c.plane, c.plane, c.range), 1.0) << c.name;
}

TEST(Psnr, KnownValues) {
  const std::vector<float> zeros(64, 0.0f), tenth(64, 0.1f);
  EXPECT_EQ(psnr(zeros, zeros), kInf);
  EXPECT_NEAR(psnr(zeros, tenth), 20.0, 1e-6);
  // Peak 2 quadruples peak² against the same error: +6.02 dB.
  EXPECT_NEAR(psnr(zeros, tenth, 2.0) - psnr(zeros, tenth), 20.0 * std::log10(2.0), 1e-12);
}

TEST(Psnr, PairCountsAgreeWithTheSamples) {
  // 8-bit samples, as unit floats and as counts of (a, b) pairs.
  std::vector<float> a, b;
  std::vector<std::uint64_t> pairs(256 * 256, 0);
  for (int i = 0; i < 5000; ++i) {
    const int u = (i * 37) % 256, v = std::clamp(u + (i * 13) % 9 - 4, 0, 255);
    a.push_back(float(u) / 255.0f);
    b.push_back(float(v) / 255.0f);
    ++pairs[std::size_t(u) * 256 + std::size_t(v)];
  }
  EXPECT_NEAR(psnr_of_pairs(pairs), psnr(a, b), 1e-9);
  std::vector<std::uint64_t> same(256 * 256, 0);
  same[7 * 256 + 7] = 10;
  EXPECT_EQ(psnr_of_pairs(same), kInf);
}

// Row sums taken in bands, each band starting with no rows in hand, add up
// to ssim() bit for bit.
TEST(Ssim, RowSumsInBandsAddUpToTheMean) {
  for (const auto& [h, w] : {std::pair{37, 23}, std::pair{6, 40}, std::pair{1, 9}}) {
    const Plane a = pattern_a(h, w), b = pattern_b(h, w);
    const SampleRows rows_a = [&](int r, float* out) { std::copy_n(a.row(r), w, out); };
    const SampleRows rows_b = [&](int r, float* out) { std::copy_n(b.row(r), w, out); };
    std::vector<double> sums(static_cast<std::size_t>(h));
    for (int first = 0; first < h; first += 4)
      ssim_row_sums(h, w, rows_a, rows_b, 1.0, first, std::min(h, first + 4), sums.data() + first);
    double total = 0.0;
    for (double s : sums) total += s;
    EXPECT_EQ(total / double(h * w), ssim(a, b, 1.0)) << h << "x" << w;
  }
}

TEST(Shift, CorrelationCases) {
  std::vector<float> a(24), mirrored(24), scaled(24);
  for (int i = 0; i < 24; ++i) {
    a[std::size_t(i)] = float((i * 7) % 24) / 23.0f;
    mirrored[std::size_t(i)] = -a[std::size_t(i)];
    scaled[std::size_t(i)] = 3.0f * a[std::size_t(i)] + 0.5f;
  }
  const std::vector<float> constant(24, 0.25f);
  const struct {
    const char* name;
    const std::vector<float>& b;
    double expected;
  } cases[] = {
      {"itself", a, 0.0},
      {"rising linear map", scaled, 0.0},
      {"mirrored", mirrored, 2.0},
      {"constant", constant, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(shift(a, c.b), c.expected, 1e-12) << c.name;
    EXPECT_NEAR(shift(c.b, a), c.expected, 1e-12) << c.name << " (swapped)";
  }
}

// A constant array whose mean does not round back to its value: its computed
// deviations are equal non-zero numbers, which would make the correlation about
// 0 and the shift about 1 instead of 0.
TEST(Shift, ConstantArrayWhoseMeanRoundsAway) {
  const struct {
    double value;
    int n;
  } cases[] = {{0.4091991363691613, 3}, {452.12705287114994, 7}, {0.0001453850943624887, 13}};
  for (const auto& c : cases) {
    const std::vector<double> constant(std::size_t(c.n), c.value);
    std::vector<double> ramp(std::size_t(c.n));
    for (int i = 0; i < c.n; ++i) ramp[std::size_t(i)] = i;
    EXPECT_EQ(shift(constant, ramp), 0.0) << c.value << " x " << c.n;
    EXPECT_EQ(shift(ramp, constant), 0.0) << c.value << " x " << c.n;
  }
}

TEST(Measures, NotANumberIsNotAFailure) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Plane a = pattern_a(6, 6), b = pattern_b(6, 6);
  b.at(2, 3) = nan;
  EXPECT_TRUE(std::isnan(psnr(a.data, b.data)));
  EXPECT_TRUE(std::isnan(ssim(a, b)));
  EXPECT_EQ(shift(a.data, b.data), 0.0);
}

}  // namespace
}  // namespace larkvane
