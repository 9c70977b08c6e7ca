/*
 * Turns a signal into overlapping Hann-windowed spectra and back. Frames start HOP samples apart,
 * the first of them HOP samples before the signal, so each sample lies in two frames. Analyser and
 * Synthesiser work on bounded runs of frames, while stft and istft drive them over a whole signal,
 * 64 frames at a time. A Synthesiser carries the second half of its latest frame over to the next
 * call, so spectra must arrive in order and without gaps.
 */
#include "modules/audio_shield/stft.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "modules/fft/fft.hpp"

namespace larkvane::audio_shield {
namespace {

// The sum of the window's values, for a periodic Hann window half its length. Analysis divides by
// it and synthesis multiplies it back.
constexpr float WINDOW_SUM = 1024.0f;

}  // namespace

// Rounds up to whole hops and adds one for the frame that starts before the signal. With a hop of
// 1024, 0 samples give 1 frame, 1 and 1024 give 2, and 1025 give 3.
std::size_t frame_count(std::size_t n) { return (n + HOP - 1) / HOP + 1; }

std::vector<double> bin_frequencies(int sr) {
  std::vector<double> f(N_BINS);
  for (int k = 0; k < N_BINS; ++k) f[std::size_t(k)] = k * (double(sr) / NPERSEG);
  return f;
}

const std::array<float, NPERSEG>& hann() {
  static const std::array<float, NPERSEG> w = [] {
    std::array<float, NPERSEG> v{};
    for (int n = 0; n < NPERSEG; ++n) v[std::size_t(n)] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / NPERSEG));
    return v;
  }();
  return w;
}

void frame_samples(std::span<const float> x, std::size_t m, float* out) {
  // Signed arithmetic: frame 0 starts 1024 samples before the signal.
  const long long start = (long long)(m * HOP) - HOP;
  const long long n = (long long)x.size();
  const long long lo = std::clamp(start, 0LL, n);
  const long long hi = std::clamp(start + NPERSEG, 0LL, n);
  // Whatever the signal does not cover stays zero. For frame 0 lo is 0 and start is -1024, so the
  // copy begins at out + 1024.
  std::fill(out, out + NPERSEG, 0.0f);
  if (hi > lo) std::copy(x.data() + lo, x.data() + hi, out + (lo - start));
}

Analyser::Analyser(int max_frames) : max_frames_(max_frames), rows_(std::size_t(max_frames) * NPERSEG) {}

void Analyser::analyse(std::size_t first, int count, const FrameFill& fill, Cell* out) {
  if (count > max_frames_) throw std::length_error("more frames than the analyser holds");
  const auto& w = hann();
  for (int i = 0; i < count; ++i) {
    float* r = rows_.data() + std::size_t(i) * NPERSEG;
    fill(first + std::size_t(i), r);
    for (int n = 0; n < NPERSEG; ++n) r[n] *= w[std::size_t(n)];
  }
  if (count == 0) return;
  fft::rfft_rows(rows_.data(), count, NPERSEG, out);
  for (std::size_t i = 0; i < std::size_t(count) * N_BINS; ++i) out[i] /= WINDOW_SUM;
}

Synthesiser::Synthesiser(int max_frames, float* out, std::size_t n, std::size_t first_frame)
    : max_frames_(max_frames), rows_(std::size_t(max_frames) * NPERSEG), out_(out), n_(n), first_frame_(first_frame),
      next_frame_(first_frame) {
  const auto& w = hann();
  // The squared window weights that the two overlapping frames give a sample. For Hann halves this
  // is sin⁴ + cos⁴, between 0.5 and 1, so the division in synthesise never meets zero.
  for (int r = 0; r < HOP; ++r) norm_[std::size_t(r)] = w[std::size_t(r + HOP)] * w[std::size_t(r + HOP)] + w[std::size_t(r)] * w[std::size_t(r)];
}

void Synthesiser::synthesise(const Cell* spectra, int count) {
  if (count > max_frames_) throw std::length_error("more frames than the synthesiser holds");
  if (count == 0) return;
  const auto& w = hann();
  fft::irfft_rows(spectra, count, NPERSEG, rows_.data());
  for (int i = 0; i < count; ++i, ++next_frame_) {
    const float* seg = rows_.data() + std::size_t(i) * NPERSEG;
    // The very first frame has no predecessor to overlap with and only fills tail_. Output
    // therefore begins at sample first_frame_ * HOP, and out_ is indexed by position in the whole
    // signal.
    if (next_frame_ > first_frame_) {
      const std::size_t start = (next_frame_ - 1) * HOP;
      // The last hop may reach past the signal, so it is cut at n_.
      const std::size_t end = std::min(n_, start + HOP);
      for (std::size_t s = start; s < end; ++s) {
        const std::size_t r = s - start;
        out_[s] = (tail_[r] + seg[r] * WINDOW_SUM * w[r]) / norm_[r];
      }
    }
    for (int r = 0; r < HOP; ++r) tail_[std::size_t(r)] = seg[r + HOP] * WINDOW_SUM * w[std::size_t(r + HOP)];
  }
}

std::vector<Cell> stft(std::span<const float> x) {
  const std::size_t frames = frame_count(x.size());
  std::vector<Cell> z(frames * N_BINS);
  constexpr int RUN = 64;
  Analyser analyser(RUN);
  for (std::size_t first = 0; first < frames; first += RUN) {
    const int count = int(std::min<std::size_t>(RUN, frames - first));
    analyser.analyse(first, count, [&](std::size_t m, float* out) { frame_samples(x, m, out); }, z.data() + first * N_BINS);
  }
  return z;
}

std::vector<float> istft(std::span<const Cell> spectra, std::size_t frames) {
  // The length is a whole number of hops: 1500 samples give 3 frames in stft and come back as 2048
  // here, so a caller that needs the original length has to cut the result.
  const std::size_t n = frames > 0 ? (frames - 1) * HOP : 0;
  std::vector<float> out(n);
  constexpr int RUN = 64;
  Synthesiser synthesiser(RUN, out.data(), n);
  for (std::size_t first = 0; first < frames; first += RUN) {
    const int count = int(std::min<std::size_t>(RUN, frames - first));
    synthesiser.synthesise(spectra.data() + first * N_BINS, count);
  }
  return out;
}

}  // namespace larkvane::audio_shield
