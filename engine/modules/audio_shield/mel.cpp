/*
 * Builds triangular mel filters over the STFT bins and applies them to a signal's power spectrum
 * in decibels. mel_bank makes the weights and names one band for each bin; log_mel takes such
 * weights and asks a callback for the samples of each frame. Frames are worked in segments on
 * several threads, each writing its own columns of the result. The overload for a plain channel
 * only supplies the callback.
 */
#include "modules/audio_shield/mel.hpp"

#include <algorithm>
#include <cmath>

#include "modules/parallel.hpp"

namespace larkvane::audio_shield {

double hz_to_mel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double mel_to_hz(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

MelBank mel_bank(int sr) {
  MelBank bank{Plane(N_MELS, N_BINS), std::vector<int>(N_BINS, 0)};
  const double top = hz_to_mel(sr / 2.0);
  const double step = top / (N_MELS + 1);
  std::vector<double> p(N_MELS + 2);
  // Triangle m rises from point m to m + 1 and falls to m + 2, so neighbours overlap by half. The
  // last point takes top itself, free of the rounding in i · step.
  for (int i = 0; i < N_MELS + 2; ++i) p[std::size_t(i)] = mel_to_hz(i == N_MELS + 1 ? top : i * step);
  const double bin_hz = sr / double(NPERSEG);
  for (int m = 0; m < N_MELS; ++m) {
    const double lo = p[std::size_t(m)], mid = p[std::size_t(m) + 1], hi = p[std::size_t(m) + 2];
    for (int k = 0; k < N_BINS; ++k) {
      const double f = k * bin_hz;
      // The lower bound on the width keeps the division finite if two points coincide.
      const double up = (f - lo) / std::max(mid - lo, 1e-9);
      const double down = (hi - f) / std::max(hi - mid, 1e-9);
      // The lesser ramp is the triangle, and it turns negative outside, hence the clamp. At 44100
      // Hz bin 1 (21.53 Hz) lies on the rise from 0 to 38.51 Hz of band 0 and weighs 0.559.
      bank.weights.at(m, k) = float(std::max(0.0, std::min(up, down)));
    }
  }
  for (int k = 0; k < N_BINS; ++k) {
    int best = 0;
    // The strict comparison is what leaves ties, and bins without weight such as bin 0, with the
    // lower band.
    for (int m = 1; m < N_MELS; ++m)
      if (bank.weights.at(m, k) > bank.weights.at(best, k)) best = m;
    bank.band_of_bin[std::size_t(k)] = best;
  }
  return bank;
}

Plane log_mel(std::size_t frames, const Plane& weights, const FrameFill& fill) {
  Plane out(N_MELS, int(frames));
  // Each triangle covers a short run of bins; the zeros around it add nothing.
  std::vector<std::pair<int, int>> runs(N_MELS);
  for (int m = 0; m < N_MELS; ++m) {
    int lo = N_BINS, hi = 0;
    for (int k = 0; k < N_BINS; ++k)
      if (weights.at(m, k) != 0.0f) lo = std::min(lo, k), hi = k + 1;
    // A row of zeros leaves lo at N_BINS and hi at 0; the maximum turns that into an empty run.
    runs[std::size_t(m)] = {lo, std::max(lo, hi)};
  }
  // Segments of frames on the threads; each cell depends on its own frame only.
  constexpr int RUN = 64;
  // 1000 frames make two segments, 0 … 511 and 512 … 999, the second ending in a run of 40.
  constexpr std::size_t SEGMENT = 8 * RUN;
  parallel_for((frames + SEGMENT - 1) / SEGMENT, [&](std::size_t segment) {
    const std::size_t end = std::min(frames, (segment + 1) * SEGMENT);
    // The analyser and buffers belong to one segment, so threads share only inputs they read and
    // separate columns of out.
    Analyser analyser(RUN);
    std::vector<Cell> z(std::size_t(RUN) * N_BINS);
    std::vector<float> power(N_BINS);
    for (std::size_t first = segment * SEGMENT; first < end; first += RUN) {
      const int count = int(std::min<std::size_t>(RUN, end - first));
      analyser.analyse(first, count, fill, z.data());
      for (int i = 0; i < count; ++i) {
        const Cell* zf = z.data() + std::size_t(i) * N_BINS;
        for (int k = 0; k < N_BINS; ++k) power[std::size_t(k)] = audio_shield::power(zf[k]);
        for (int m = 0; m < N_MELS; ++m) {
          const float* w = weights.row(m);
          float sum = 0.0f;
          for (int k = runs[std::size_t(m)].first; k < runs[std::size_t(m)].second; ++k) sum += w[k] * power[std::size_t(k)];
          out.at(m, int(first) + i) = 10.0f * std::log10(sum + 1e-10f);
        }
      }
    }
  });
  return out;
}

Plane log_mel(std::span<const float> x, const Plane& weights) {
  // The lambda copies the view, not the samples, so the caller's data must outlive the call.
  return log_mel(frame_count(x.size()), weights, [x](std::size_t m, float* out) { frame_samples(x, m, out); });
}

}  // namespace larkvane::audio_shield
