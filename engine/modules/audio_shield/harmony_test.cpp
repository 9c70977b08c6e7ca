#include "modules/audio_shield/harmony.hpp"

#include <cmath>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "modules/audio_shield/hearing.hpp"
#include "modules/audio_shield/mel.hpp"
#include "modules/audio_shield/stft.hpp"
#include "modules/audio_shield/test_fixtures.hpp"

namespace larkvane::audio_shield {
namespace {

const Progress ignore = [](double, const std::string&) {};

// test_signal(n, sr) in channel 0 and a quarter of it in channel 1.
Signal stereo(std::size_t n, int sr) {
  Signal x(2, n, sr);
  const auto s = testing::test_signal(n, sr);
  for (std::size_t i = 0; i < n; ++i) {
    x.channel(0)[i] = s[i];
    x.channel(1)[i] = s[i] * 0.25f;
  }
  return x;
}

Signal mono(std::vector<float> s, int sr) {
  Signal x(1, s.size(), sr);
  std::copy(s.begin(), s.end(), x.data.begin());
  return x;
}

bool in_band(int k, int sr) {
  const double f = k * (sr / 2048.0);
  return f >= IN_BAND_LOW && f <= IN_BAND_HIGH;
}

// The change of channel c as harmony.hpp describes it, designed over the
// whole channel at once from the transform, the threshold, the mel bands and
// the sign table: per in-band cell the sign of its band and block times the
// minimum over 5 bins by 3 frames (mirrored, zero outside the band) of
// eps / 0.2 · √θ, along the input cell's phase; brought down to √θ when fewer
// than 99 % of the in-band cells stay under it. The cloak, which works in
// segments on several threads, must give exactly clip(x + istft(this)).
struct Design {
  std::vector<Cell> cells;  // frames × N_BINS, frame-major
  std::vector<float> theta;
};

Design designed_change(const Signal& x, int c, double eps, const std::string& target) {
  const int sr = x.sample_rate;
  const std::vector<double> f = bin_frequencies(sr);
  const auto z = stft(std::span<const float>(x.channel(c), x.frames));
  const long long frames = (long long)frame_count(x.frames);
  std::vector<float> power(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) power[i] = audio_shield::power(z[i]);
  Design design{std::vector<Cell>(z.size()), masking_threshold(power, f)};
  const auto at = [](long long j, long long k) { return std::size_t(j) * N_BINS + std::size_t(k); };
  const auto mirror = [](long long i, long long n) {
    return i < 0 ? std::min(-i - 1, n - 1) : i >= n ? std::max(2 * n - i - 1, 0LL) : i;
  };

  std::vector<float> root(z.size(), 0.0f), scaled(z.size(), 0.0f), across_bins(z.size(), 0.0f);
  for (long long j = 0; j < frames; ++j)
    for (int k = 0; k < N_BINS; ++k)
      if (in_band(k, sr)) {
        root[at(j, k)] = std::sqrt(design.theta[at(j, k)]);
        scaled[at(j, k)] = float(eps / 0.2) * root[at(j, k)];
      }
  for (long long j = 0; j < frames; ++j)
    for (int k = 0; k < N_BINS; ++k) {
      float m = scaled[at(j, k)];
      for (int o = -2; o <= 2; ++o) m = std::min(m, scaled[at(j, mirror(k + o, N_BINS))]);
      across_bins[at(j, k)] = m;
    }
  const auto signs = harmony_signs(target, std::size_t(frames));
  const std::size_t blocks = (std::size_t(frames) + BLOCK - 1) / BLOCK;
  const auto band_of_bin = mel_bank(sr).band_of_bin;
  std::int64_t under = 0, looked_at = 0;
  for (long long j = 0; j < frames; ++j)
    for (int k = 0; k < N_BINS; ++k) {
      if (!in_band(k, sr)) continue;
      const float bound = std::min({across_bins[at(mirror(j - 1, frames), k)], across_bins[at(j, k)],
                                    across_bins[at(mirror(j + 1, frames), k)]});
      const float s = signs[std::size_t(band_of_bin[std::size_t(k)]) * blocks + std::size_t(j / BLOCK)];
      const Cell in = z[at(j, k)];
      const float magnitude = std::abs(in);
      design.cells[at(j, k)] = (s * bound) * (magnitude > 0.0f ? in / magnitude : Cell(1.0f, 0.0f));
      under += std::abs(design.cells[at(j, k)]) <= 1.000001f * root[at(j, k)];
      ++looked_at;
    }
  if (double(under) < 0.99 * double(looked_at))
    for (std::size_t i = 0; i < z.size(); ++i)
      design.cells[i] *= std::min(1.0f, root[i] / std::max(std::abs(design.cells[i]), 1e-30f));
  return design;
}

// Every channel of the cloak's result is x plus the inverse of its designed change, clipped.
void expect_the_designed_change(const Signal& x, const HarmonyResult& r, double eps, const std::string& target) {
  ASSERT_EQ(r.y.frames, x.frames);
  for (int c = 0; c < x.channels; ++c) {
    const auto d = istft(designed_change(x, c, eps, target).cells, frame_count(x.frames));
    std::size_t worst = 0;
    float worst_error = 0;
    for (std::size_t i = 0; i < x.frames; ++i) {
      const float error = std::abs(r.y.channel(c)[i] - std::clamp(x.channel(c)[i] + d[i], -1.0f, 1.0f));
      if (!(error <= worst_error)) worst_error = error, worst = i;
    }
    EXPECT_LT(worst_error, 1e-7f) << "sr " << x.sample_rate << " eps " << eps << " channel " << c << " at sample "
                                  << worst;
  }
}

TEST(Harmony, SignTableFollowsTheTargetSeed) {
  // Rows 0 and 1, first four blocks, of numpy's default_rng(seed).integers(0, 2, (64, 4)).
  const struct {
    std::string target;
    std::vector<float> rows;
  } cases[] = {
      {"", {-1, -1, 1, -1, 1, -1, 1, 1}},
      {"default", {-1, -1, 1, -1, 1, -1, 1, 1}},
      {"larks", {1, -1, 1, -1, 1, -1, 1, 1}},
  };
  for (const auto& c : cases) {
    const auto signs = harmony_signs(c.target, 16);  // 16 frames: 4 blocks
    ASSERT_EQ(signs.size(), 64u * 4);
    EXPECT_EQ(std::vector<float>(signs.begin(), signs.begin() + 8), c.rows) << "target '" << c.target << "'";
  }
  EXPECT_EQ(harmony_signs("", 3).size(), 64u);      // N = 2048: 3 frames, one block
  EXPECT_EQ(harmony_signs("", 5).size(), 64u * 2);  // frame 4 opens the second block
}

// Samples of y − x and the counts from the reference computation (NumPy and
// SciPy) of test_signal(12000, 44100) in stereo at ε 0.05.
TEST(Harmony, MatchesReference) {
  const Signal x = stereo(12000, 44100);
  const HarmonyResult r = harmony(x, 0.05, "", ignore, 80);
  EXPECT_EQ(r.masked_num, 14430);
  EXPECT_EQ(r.masked_den, 14430);  // 555 in-band bins × 13 frames × 2 channels
  const struct {
    int c;
    std::size_t n;
    float change;
  } samples[] = {{0, 0, 0.0238268822f},      {0, 100, -0.00608453155f},  {0, 5000, -0.014590174f},
                 {0, 11999, 0.0031889081f},  {1, 3000, 0.00175728649f},  {1, 11999, 0.000204756856f}};
  for (const auto& s : samples)
    EXPECT_NEAR(r.y.channel(s.c)[s.n] - x.channel(s.c)[s.n], s.change, 2e-6) << "channel " << s.c << " sample " << s.n;
  EXPECT_NEAR(masked_share(x, r.y), 98.75259875, 0.1);

  // The designed cells, with the minimum filter's mirrored borders at frame 0,
  // the last frame and the band's edges (bins 3, 4 and 556 are held at zero),
  // and the cloak's result made of exactly them.
  expect_the_designed_change(x, r, 0.05, "");
  const auto spectrum = designed_change(x, 0, 0.05, "").cells;
  const struct {
    int bin, frame;
    float re, im;
  } cells[] = {{3, 0, 0.0f, 0.0f},
               {4, 0, 0.0f, 0.0f},
               {5, 0, 3.8914288e-05f, -1.0100288e-06f},
               {5, 1, -3.3713401e-05f, -1.9461459e-05f},
               {20, 0, -0.001156317f, 0.002592505f},
               {20, 12, -1.3948135e-05f, 0.002250406f},
               {21, 6, -0.0027030613f, -0.00089359301f},
               {232, 3, -0.00014604625f, -0.00055166805f},
               {555, 5, 5.6574222e-06f, 2.0480897e-05f},
               {556, 5, 0.0f, 0.0f},
               {300, 12, -9.9477387e-05f, 3.7151087e-05f},
               {100, 4, 2.8433544e-06f, 1.1235603e-05f}};
  for (const auto& c : cells) {
    const Cell v = spectrum[std::size_t(c.frame) * N_BINS + std::size_t(c.bin)];
    const float tolerance = 1e-4f * std::max(std::abs(c.re), std::abs(c.im)) + 1e-12f;
    EXPECT_NEAR(v.real(), c.re, tolerance) << "bin " << c.bin << " frame " << c.frame;
    EXPECT_NEAR(v.imag(), c.im, tolerance) << "bin " << c.bin << " frame " << c.frame;
  }
}

// The bound itself: the cloak's change is made of cells of at most ε / 0.20
// times the amplitude of the input's masking threshold, and zero outside
// 50 … 12000 Hz, at every sample rate (at 96 and 192 kHz the threshold of the
// top bins is infinite).
TEST(Harmony, ChangeStaysUnderTheScaledThreshold) {
  const struct {
    int sr;
    double eps;
  } cases[] = {{8000, 0.05}, {44100, 0.01}, {44100, 0.05}, {48000, 0.20}, {96000, 0.12}, {192000, 0.05}, {44100, 0.6}};
  for (const auto& c : cases) {
    const Signal x = stereo(9000, c.sr);
    const double g = std::min(c.eps / 0.2, 1.0);  // above 0.20 the cap holds the change at the threshold
    expect_the_designed_change(x, harmony(x, c.eps, "bound", ignore, 80), c.eps, "bound");
    for (int ch = 0; ch < 2; ++ch) {
      const auto [spectrum, theta] = designed_change(x, ch, c.eps, "bound");
      int worst_bin = -1;
      double worst = 0;
      for (std::size_t i = 0; i < spectrum.size(); ++i) {
        const int k = int(i % N_BINS);
        const double size = std::abs(spectrum[i]);
        if (!std::isfinite(size)) FAIL() << "sr " << c.sr << " eps " << c.eps << ": non-finite cell at bin " << k;
        const double limit = in_band(k, c.sr) ? g * std::sqrt(double(theta[i])) * (1 + 1e-5) : 0.0;
        if (size > limit && size - limit > worst) worst = size - limit, worst_bin = k;
      }
      EXPECT_EQ(worst_bin, -1) << "sr " << c.sr << " eps " << c.eps << " channel " << ch << ": over by " << worst;
    }
  }
}

TEST(Harmony, CountsAtAndAboveTheThreshold) {
  const Signal x = stereo(9000, 48000);
  const std::int64_t all = 510 * 10 * 2;  // bins 3 … 512 × 10 frames × 2 channels
  for (double eps : {0.2, 0.4, 1.0}) {
    const HarmonyResult r = harmony(x, eps, "", ignore, 80);
    EXPECT_EQ(r.masked_den, all) << "eps " << eps;
    EXPECT_EQ(r.masked_num, all) << "eps " << eps;  // above 0.20 the cap brings every cell back under
  }
}

// A long channel is cloaked in segments on several threads; the segments must join
// exactly as one inverse transform of the whole designed spectrum does.
TEST(Harmony, SegmentsJoinWithoutASeam) {
  const std::size_t n = 1600 * 1024;
  const Signal x = mono(testing::test_signal(n, 16000), 16000);
  expect_the_designed_change(x, harmony(x, 0.05, "", ignore, 80), 0.05, "");
}

TEST(Harmony, SameInputsGiveTheSameCloak) {
  const Signal x = stereo(5000, 44100);
  const HarmonyResult a = harmony(x, 0.07, "", ignore, 80);
  const HarmonyResult b = harmony(x, 0.07, "default", ignore, 80);
  const HarmonyResult c = harmony(x, 0.07, "another", ignore, 80);
  EXPECT_EQ(a.y.data, b.y.data);
  EXPECT_EQ(a.masked_num, b.masked_num);
  EXPECT_NE(a.y.data, c.y.data);
}

TEST(Harmony, ReportsEachChannelBeforeItsWork) {
  const struct {
    int channels, hi;
    std::vector<std::pair<double, std::string>> reports;
  } cases[] = {
      {1, 80, {{80, "Masking threshold \u00b7 channel 1/1"}}},
      {2, 80, {{45, "Masking threshold \u00b7 channel 1/2"}, {80, "Masking threshold \u00b7 channel 2/2"}}},
      {3, 80, {{33, "Masking threshold \u00b7 channel 1/3"}, {56, "Masking threshold \u00b7 channel 2/3"}, {80, "Masking threshold \u00b7 channel 3/3"}}},
      {1, 45, {{45, "Masking threshold \u00b7 channel 1/1"}}},
      {2, 45, {{27, "Masking threshold \u00b7 channel 1/2"}, {45, "Masking threshold \u00b7 channel 2/2"}}},
  };
  for (const auto& c : cases) {
    Signal x(c.channels, 4096, 22050);
    std::vector<std::pair<double, std::string>> seen;
    const auto caller = std::this_thread::get_id();
    bool same_thread = true;
    harmony(x, 0.05, "", [&](double p, const std::string& m) {
      seen.emplace_back(p, m);
      same_thread = same_thread && std::this_thread::get_id() == caller;
    }, c.hi);
    EXPECT_EQ(seen, c.reports) << c.channels << " channels, hi " << c.hi;
    EXPECT_TRUE(same_thread) << c.channels << " channels";
  }
}

TEST(Harmony, FailureOfTheProgressCallbackEndsTheCall) {
  Signal x(4, 20000, 44100);
  int calls = 0;
  EXPECT_THROW(harmony(x, 0.05, "", [&](double, const std::string&) {
    if (++calls == 2) throw std::runtime_error("stop");
  }, 80), std::runtime_error);
  EXPECT_EQ(calls, 2);
}

TEST(Harmony, EdgeSignals) {
  // Silence still receives a change (the floor is the absolute threshold), a
  // sample near full scale is clipped, and a grid without any in-band bin
  // (sr 90: the top bin is 45 Hz) leaves the signal as it was.
  const Signal silent(1, 4096, 44100);
  const HarmonyResult s = harmony(silent, 0.05, "", ignore, 80);
  bool changed = false;
  for (float v : s.y.data) {
    ASSERT_TRUE(std::isfinite(v));
    changed = changed || v != 0.0f;
  }
  EXPECT_TRUE(changed) << "silence";

  std::vector<float> loud(8192);
  for (std::size_t n = 0; n < loud.size(); ++n) loud[n] = n % 2 ? 1.0f : -1.0f;
  const HarmonyResult l = harmony(mono(loud, 44100), 0.2, "", ignore, 80);
  float peak = 0;
  for (float v : l.y.data) peak = std::max(peak, std::abs(v));
  EXPECT_EQ(peak, 1.0f) << "full scale";

  const Signal slow = mono(testing::test_signal(4096, 90), 90);
  const HarmonyResult o = harmony(slow, 0.05, "", ignore, 80);
  EXPECT_EQ(o.masked_den, 0);
  EXPECT_EQ(o.y.data, slow.data) << "no bin in band";
  EXPECT_EQ(masked_share(slow, o.y), 0.0);
}

TEST(Harmony, HighSampleRatesComeOutFinite) {
  for (int sr : {64000, 88200, 96000, 192000}) {
    const Signal x = stereo(20000, sr);
    const HarmonyResult r = harmony(x, 0.05, "", ignore, 80);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < x.data.size(); ++i) {
      ASSERT_TRUE(std::isfinite(r.y.data[i])) << "sr " << sr << " sample " << i;
      changed += r.y.data[i] != x.data[i];
    }
    EXPECT_GT(changed, x.data.size() / 2) << "sr " << sr;
    EXPECT_EQ(r.masked_num, r.masked_den) << "sr " << sr;
  }
}

TEST(MaskedShare, OfNoChangeIsEverything) {
  const Signal x = stereo(6000, 48000);
  EXPECT_EQ(masked_share(x, x), 100.0);
  Signal loud = x;
  for (float& v : loud.data) v = std::clamp(v * 1.5f, -1.0f, 1.0f);
  EXPECT_LT(masked_share(x, loud), 50.0);
}

}  // namespace
}  // namespace larkvane::audio_shield
