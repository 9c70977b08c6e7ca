/*
 * Checks the mel scale, the filterbank and the log-mel spectrogram against fixed values. The bank
 * is tested both by the band it assigns to a bin and by its weights, since the two are stored
 * separately. The spectrogram tests then run whole signals through those weights, once with a test
 * signal and once with silence.
 */
#include "modules/audio_shield/mel.hpp"

#include <gtest/gtest.h>

#include "modules/audio_shield/test_fixtures.hpp"

namespace larkvane::audio_shield {
namespace {

TEST(MelBank, MelScale) {
  EXPECT_NEAR(hz_to_mel(22050.0), 3923.3373217, 1e-6);
  EXPECT_NEAR(mel_to_hz(hz_to_mel(1234.5)), 1234.5, 1e-9);
  EXPECT_EQ(hz_to_mel(0.0), 0.0);
}

TEST(MelBank, BandsOfTheLowestBins) {
  // At 44100 Hz bin 3 (64.6 Hz) lies between the centres of bands 0 and 1, at 38.51 and 79.14 Hz.
  // Its weights are 0.358 and 0.642, so it belongs to band 1.
  const struct {
    int sr;
    std::vector<int> bands;  // bins 0 … 12
    int first_of_band_63;
  } cases[] = {
      {44100, {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5}, 943},
      {48000, {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}, 942},
  };
  for (const auto& c : cases) {
    const MelBank bank = mel_bank(c.sr);
    for (std::size_t k = 0; k < c.bands.size(); ++k) EXPECT_EQ(bank.band_of_bin[k], c.bands[k]) << "sr " << c.sr << " bin " << k;
    int first = -1;
    // The top bin is left out because it sits on the outer foot of the last triangle, where the
    // weight is zero but for rounding.
    for (int k = 0; k < N_BINS - 1 && first < 0; ++k)
      if (bank.band_of_bin[std::size_t(k)] == 63) first = k;
    EXPECT_EQ(first, c.first_of_band_63) << "sr " << c.sr;
  }
}

TEST(MelBank, Weights) {
  // Bin 4 at 44100 Hz is 86.1 Hz, past the 79.14 Hz where band 0 ends, so the clamp gives exactly
  // zero.
  const struct {
    int sr, band, bin;
    float weight;
  } cases[] = {
      {44100, 0, 1, 0.5591241f}, {44100, 0, 3, 0.35795176f}, {44100, 1, 3, 0.64204824f}, {44100, 0, 4, 0.0f},
      {44100, 10, 40, 0.0f},     {48000, 0, 1, 0.59414643f}, {48000, 1, 3, 0.7406985f},  {48000, 0, 0, 0.0f},
  };
  for (const auto& c : cases) {
    const MelBank bank = mel_bank(c.sr);
    EXPECT_NEAR(bank.weights.at(c.band, c.bin), c.weight, 1e-6) << "sr " << c.sr << " band " << c.band << " bin " << c.bin;
  }
  // Each band's triangle peaks at one and spans the bins between its neighbours' centres.
  const MelBank bank = mel_bank(44100);
  const struct {
    int band, lo, hi;
  } spans[] = {{0, 1, 3}, {1, 2, 5}, {10, 24, 29}, {40, 245, 275}};
  // Comparing the two conditions checks every bin both ways: positive inside the span, zero
  // outside it. The spans widen with frequency, from 3 bins in band 0 to 31 in band 40.
  for (const auto& s : spans)
    for (int k = 0; k < N_BINS; ++k)
      EXPECT_EQ(bank.weights.at(s.band, k) > 0.0f, k >= s.lo && k <= s.hi) << "band " << s.band << " bin " << k;
}

// Cells of the log-mel spectrogram of test_signal(6000, 22050) from the
// reference computation with SciPy's stft.
TEST(LogMel, MatchesReferenceCells) {
  const int sr = 22050;
  const auto x = testing::test_signal(6000, sr);
  const Plane mel = log_mel(x, mel_bank(sr).weights);
  ASSERT_EQ(mel.height, N_MELS);
  ASSERT_EQ(mel.width, 7);
  const struct {
    int band, frame;
    float db;
  } cells[] = {{0, 0, -42.70266f}, {5, 1, -60.2846f}, {20, 2, -63.96772f}, {40, 3, -57.07389f}, {63, 6, -52.27458f}, {12, 4, -61.93828f}};
  // The cells include the first and last band and the first and last frame. An error of 2e-3 dB is
  // about 0.05 % in power.
  for (const auto& c : cells) EXPECT_NEAR(mel.at(c.band, c.frame), c.db, 2e-3) << "band " << c.band << " frame " << c.frame;
}

// With no power the sum is zero for any weights, leaving 10·log10(1e-10) = −100 in every cell.
TEST(LogMel, SilenceIsMinusHundredDecibels) {
  const std::vector<float> x(3000, 0.0f);
  const Plane mel = log_mel(x, mel_bank(8000).weights);
  for (float v : mel.data) ASSERT_FLOAT_EQ(v, -100.0f);
}

}  // namespace
}  // namespace larkvane::audio_shield
