/*
 * Pins the hearing model to fixed numbers, from its formulas up to whole frames. The early tests
 * check the threshold curve, the floor made from it, the split of bins into bands and the
 * spreading between bands. The last two send a signal through stft, turn its cells into power and
 * compare the thresholds that come out. Each stage feeds the next, so an early failure can explain
 * a later one.
 */
#include "modules/audio_shield/hearing.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "modules/audio_shield/stft.hpp"
#include "modules/audio_shield/test_fixtures.hpp"

namespace larkvane::audio_shield {
namespace {

// 0 and 20 Hz share one value because ath_db raises lower inputs to 20 Hz; without that, the power
// of −0.8 would be infinite at zero.
TEST(Hearing, AbsoluteThreshold) {
  const struct {
    double hz, db;
  } cases[] = {{0, 83.2193}, {20, 83.2193}, {1000, 3.3691}, {3300, -4.9809}, {12000, 21.2346}, {20000, 160.3313}};
  for (const auto& c : cases) EXPECT_NEAR(ath_db(c.hz), c.db, 5e-5) << c.hz << " Hz";
}

TEST(Hearing, FloorIsTheThresholdAsStftPower) {
  const std::vector<double> f = {0.0, 1000.0};
  const MaskingModel model(f);
  // 83.2193 dB lies 12.7807 dB below full scale, so the floor is 0.25 · 10^−1.27807 ≈ 0.01318.
  EXPECT_NEAR(model.floor(0), 0.013178615, 1e-9);
  // A ratio, since an absolute tolerance of 1e-9 would exceed the value itself.
  EXPECT_NEAR(model.floor(1) / 1.3641014e-10, 1.0, 1e-6);
}

TEST(Hearing, BarkBands) {
  // Band 0 ends where bark reaches 1, near 101 Hz. At 44100 Hz the bins lie 21.5 Hz apart, so bins
  // 0 … 4 fall in it; at 192000 Hz the spacing is 93.75 Hz and only bins 0 and 1 do.
  const struct {
    int sr, bands;
    std::vector<int> lowest;  // bins in bands 0 … 5
  } cases[] = {
      {8000, 18, {26, 27, 26, 28, 29, 31}}, {22050, 23, {10, 9, 10, 10, 11, 11}}, {32000, 25, {7, 7, 6, 7, 7, 8}},
      {44100, 25, {5, 5, 5, 5, 5, 6}},      {48000, 25, {5, 4, 5, 4, 5, 5}},      {88200, 26, {3, 2, 3, 2, 3, 3}},
      {96000, 26, {3, 2, 2, 2, 3, 2}},      {192000, 26, {2, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    // The temporary frequencies may go after this line: the constructor derives its tables from
    // them and keeps no view.
    const MaskingModel model(bin_frequencies(c.sr));
    EXPECT_EQ(model.bands(), c.bands) << "sr " << c.sr;
    std::vector<int> count(6, 0);
    for (int k = 0; k < N_BINS; ++k)
      if (model.band_of(k) < 6) ++count[std::size_t(model.band_of(k))];
    EXPECT_EQ(count, c.lowest) << "sr " << c.sr;
  }
}

TEST(Hearing, SpreadingByBandDistance) {
  const MaskingModel model(bin_frequencies(44100));
  const struct {
    int distance;  // masked band − masking band
    double db;
  } cases[] = {{0, -0.0014}, {1, -4.306}, {-1, -7.908}, {2, -12.333}, {-2, -27.563}, {3, -21.399}, {-3, -50.678}};
  for (const auto& c : cases) {
    // Spreading depends on i − j alone, so one masking band serves every distance, and 10 keeps i
    // inside the 25 bands. For distance 1, d = 1.474 gives 15.81 + 11.055 − 31.171 = −4.306 dB.
    const int j = 10, i = j + c.distance;
    EXPECT_NEAR(10.0 * std::log10(model.spread(i, j)), c.db, 1e-3) << "distance " << c.distance;
  }
}

// θ of test_signal(8192, 44100) with its second half silent, from the reference
// computation (frames 5 … 8 hold only zeros).
TEST(Hearing, MatchesReferenceCells) {
  const int sr = 44100;
  auto x = testing::test_signal(8192, sr);
  std::fill(x.begin() + 4096, x.end(), 0.0f);
  const auto z = stft(x);
  std::vector<float> power(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) power[i] = audio_shield::power(z[i]);
  const auto f = bin_frequencies(sr);
  const auto theta = masking_threshold(power, f);
  const struct {
    int bin, frame;
    float value;
  } cells[] = {{3, 1, 1.133629e-07f},   {20, 2, 0.00060466f},     {21, 3, 0.0006151141f}, {100, 2, 1.843829e-09f},
               {232, 1, 5.164473e-06f}, {500, 3, 1.98229e-09f},   {1000, 2, 2.132944e+11f}, {20, 8, 3.216948e-10f},
               {500, 8, 1.570572e-09f}, {50, 0, 2.837471e-07f}};
  // The values run from 1e-10 to 1e11, so the error is taken relative to each.
  for (const auto& c : cells)
    EXPECT_NEAR(theta[std::size_t(c.frame) * N_BINS + std::size_t(c.bin)] / c.value, 1.0f, 1e-4)
        << "bin " << c.bin << " frame " << c.frame;

  // A silent frame is masked by nothing: its threshold is the absolute floor.
  const MaskingModel model(f);
  // Zero power makes every band threshold zero, so the maximum picks the floor itself and exact
  // equality holds.
  for (int k = 0; k < N_BINS; ++k) ASSERT_EQ(theta[7 * N_BINS + std::size_t(k)], float(model.floor(k))) << "bin " << k;
}

// A clean sine is fully tone-like (flatness far below −60 dB), so each band's
// offset is 14.5 dB plus its number.
TEST(Hearing, CleanSineTakesTheToneOffsets) {
  std::vector<float> x(8192);
  // 100 whole periods per NPERSEG samples put the sine on the centre of bin 100.
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = float(0.5 * std::sin(2 * std::numbers::pi * 100 * double(n) / NPERSEG));
  const auto z = stft(x);
  std::vector<float> power(N_BINS);
  for (int k = 0; k < N_BINS; ++k) power[std::size_t(k)] = audio_shield::power(z[4 * N_BINS + std::size_t(k)]);
  std::vector<float> theta(N_BINS);
  MaskingModel(bin_frequencies(44100)).threshold(power.data(), theta.data());
  // Bin 100 lies in band 13 (counted from 0), whose offset is 14.5 + 14 = 28.5 dB, and bin 90 in
  // the band below. Bins 300 and 5 are too far from the sine for its spread to exceed the floor,
  // so they show the floor.
  const struct {
    int bin;
    float value;
  } cells[] = {{100, 5.512723e-06f}, {90, 1.296661e-06f}, {300, 1.127961e-10f}, {5, 9.149691e-09f}};
  for (const auto& c : cells) EXPECT_NEAR(theta[std::size_t(c.bin)] / c.value, 1.0f, 1e-4) << "bin " << c.bin;
}

}  // namespace
}  // namespace larkvane::audio_shield
