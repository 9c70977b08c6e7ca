/*
 * Checks the short-time transform and its inverse in three ways: against values worked out by hand
 * (frame counts, window sum, power of a sine), against cells and samples recorded from SciPy, and
 * by a round trip through stft and istft. The recorded numbers hold for the exact sequence that
 * test_signal produces, so a change to that generator invalidates both tables. Each test builds
 * its own signal and shares no state with the others.
 */
#include "modules/audio_shield/stft.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "modules/audio_shield/test_fixtures.hpp"

namespace larkvane::audio_shield {
namespace {

TEST(Stft, FrameCount) {
  // One sample past a multiple of 1024 costs a frame: 2048 gives 2 + 1 = 3, while 2049 rounds up
  // to 3 and gives 4.
  const struct {
    std::size_t samples, frames;
  } cases[] = {{2048, 3}, {2049, 4}, {3072, 4}, {44100, 45}, {28'800'000, 28'126}};
  for (const auto& c : cases) EXPECT_EQ(frame_count(c.samples), c.frames) << c.samples << " samples";
}

// Over a full period the cosine cancels, leaving 2048 · 0.5. A symmetric window would sum to
// 1023.5 and fail.
TEST(Stft, PeriodicHannSumsToHalfItsLength) {
  const auto& w = hann();
  double sum = 0;
  for (float v : w) sum += v;
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_EQ(w[1024], 1.0f);
  EXPECT_NEAR(sum, 1024.0, 1e-4);
}

// Cells of the spectrum of test_signal(5000, 44100), from SciPy's stft with the
// same segment, overlap and window.
TEST(Stft, MatchesReferenceCells) {
  const auto x = testing::test_signal(5000, 44100);
  const auto z = stft(x);
  ASSERT_EQ(z.size(), 6u * N_BINS);
  const struct {
    int bin, frame;
    float re, im;
  } cells[] = {
      {0, 0, 0.00845266134f, 0.0f},           {10, 0, 0.0104145408f, -0.000100970123f},
      {20, 2, 0.0894678906f, 0.202101141f},    {21, 3, 0.163988262f, -0.118732937f},
      {232, 1, 0.145789832f, 0.00791983958f},  {232, 5, -0.03980086f, 0.0418389738f},
      {464, 4, 0.000168446917f, 0.000135350114f}, {1024, 3, 0.000247605145f, 0.0f},
      {700, 2, 7.76125016e-05f, 0.000183267694f},
  };
  // The tones fall near bins 20.4 (440 · 2048 / 44100) and 232.2; bins 0 and 1024 of a real signal
  // have no imaginary part.
  for (const auto& c : cells) {
    const Cell v = z[std::size_t(c.frame) * N_BINS + std::size_t(c.bin)];
    EXPECT_NEAR(v.real(), c.re, 1e-6) << "bin " << c.bin << " frame " << c.frame;
    EXPECT_NEAR(v.imag(), c.im, 1e-6) << "bin " << c.bin << " frame " << c.frame;
  }
}

TEST(Stft, FullScaleSineAtBinCentreHasQuarterPower) {
  const int bin = 100;
  std::vector<float> x(8192);
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = float(std::sin(2 * std::numbers::pi * bin * double(n) / NPERSEG));
  const auto z = stft(x);
  // Frames 1 … 7 lie wholly inside the signal; frame 0 and 8 reach into the zeros.
  for (std::size_t m = 1; m + 1 < frame_count(x.size()); ++m) EXPECT_NEAR(power(z[m * N_BINS + bin]), 0.25f, 1e-5) << "frame " << m;
  // Only half of frame 0 holds signal, so the amplitude is about 0.25 and the power about 0.06.
  EXPECT_LT(power(z[bin]), 0.2f);
}

// The inverse of a spectrum that no signal has (bins scaled by k mod 3 − 1 and
// frames turned by 0.3·m radians), from SciPy's istft: this checks the
// normalisation by the overlap-added squared window and the cropping.
TEST(Stft, InverseMatchesReferenceSamples) {
  const auto x = testing::test_signal(5000, 44100);
  auto z = stft(x);
  const std::size_t frames = frame_count(x.size());
  for (std::size_t m = 0; m < frames; ++m)
    for (int k = 0; k < N_BINS; ++k)
      z[m * N_BINS + std::size_t(k)] *= Cell(float(k % 3 - 1)) * std::polar(1.0f, float(0.3 * double(m)));
  const auto d = istft(z, frames);
  // Six frames give 5 · 1024 samples, past the 5000 that went in.
  ASSERT_EQ(d.size(), 5120u);
  const struct {
    std::size_t n;
    float value;
  } samples[] = {{0, 0.0602508523f},    {1, 0.0916945487f},   {500, 0.121973954f},   {1023, 0.0507217459f},
                 {1024, 0.0539311618f}, {1025, 0.0363703296f}, {2047, 0.0228919368f}, {3000, 0.0986361131f},
                 {4999, -0.0181233399f}, {5119, 0.0284794439f}};
  for (const auto& s : samples) EXPECT_NEAR(d[s.n], s.value, 2e-6) << "sample " << s.n;
}

TEST(Stft, InverseOfTheSpectrumGivesTheSignalBack) {
  for (std::size_t n : {2048u, 2049u, 5000u, 44100u}) {
    const auto x = testing::test_signal(n, 44100);
    const auto d = istft(stft(x), frame_count(n));
    // The inverse ends on a multiple of 1024 (2049 samples come back as 3072), so only the first n
    // are compared.
    ASSERT_GE(d.size(), n);
    float worst = 0;
    for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(d[i] - x[i]));
    EXPECT_LT(worst, 2e-6f) << n << " samples";
  }
}

TEST(Stft, SilenceGivesZeros) {
  const std::vector<float> x(3000, 0.0f);
  for (const Cell& c : stft(x)) ASSERT_EQ(c, Cell(0.0f, 0.0f));
}

}  // namespace
}  // namespace larkvane::audio_shield
