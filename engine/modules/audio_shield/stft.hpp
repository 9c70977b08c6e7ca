#pragma once
// Short-time Fourier transform of one channel and its inverse, the front end of
// the audio cloak. Segments of 2048 samples at a hop of 1024, a periodic Hann
// window, 1024 zeros beyond each end of the signal and zeros appended to fill the
// last segment; spectrum scaling (each segment's DFT divided by the window's sum,
// 1024), so a sine of amplitude A at a bin centre shows |Z| = A / 2.
//
// Frame m is centred on sample 1024·m; a signal of N samples has ceil(N/1024)+1
// frames. Spectra are stored frame-major: the 1025 bins of a frame are contiguous.
// The transforms work on runs of frames so that a long signal never needs its
// whole spectrum in memory at once.

#include <array>
#include <complex>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace larkvane::audio_shield {

inline constexpr int NPERSEG = 2048;
inline constexpr int NOVERLAP = 1024;
inline constexpr int HOP = NPERSEG - NOVERLAP;
inline constexpr int N_BINS = NPERSEG / 2 + 1;

using Cell = std::complex<float>;

// fill(m, out) writes the 2048 raw samples of frame m (the window is applied later).
using FrameFill = std::function<void(std::size_t m, float* out)>;

// |z|², the power of a cell.
inline float power(Cell z) { return z.real() * z.real() + z.imag() * z.imag(); }

// ceil(n / 1024) + 1.
std::size_t frame_count(std::size_t n);

// k · sr / 2048 for the 1025 bins.
std::vector<double> bin_frequencies(int sr);

// w[n] = 0.5 − 0.5·cos(2πn / 2048), computed in double and stored as float.
const std::array<float, NPERSEG>& hann();

// The 2048 samples x[1024·m − 1024 .. 1024·m + 1023] of frame m, zeros outside the signal.
void frame_samples(std::span<const float> x, std::size_t m, float* out);

// Forward transform of runs of at most max_frames frames.
class Analyser {
 public:
  explicit Analyser(int max_frames);

  // Spectra of frames first .. first + count − 1 into out (count × 1025 cells).
  void analyse(std::size_t first, int count, const FrameFill& fill, Cell* out);

 private:
  int max_frames_;
  std::vector<float> rows_;
};

// Inverse transform with overlap-add. Frames must be given in order from
// first_frame on; each call writes the samples that its frames complete (frame
// m completes samples 1024·(m − 1) … 1024·m − 1, so the first frame given only
// opens the overlap). Sample n of the result
// is (seg_q[n mod 1024 + 1024] + seg_q+1[n mod 1024]) divided by the overlap-added
// squared window, where seg is the inverse DFT times 1024 times the window and
// q = n div 1024; the 1024 samples before the signal's start are dropped.
class Synthesiser {
 public:
  // Writes at most n samples into out.
  Synthesiser(int max_frames, float* out, std::size_t n, std::size_t first_frame = 0);

  void synthesise(const Cell* spectra, int count);

 private:
  int max_frames_;
  std::vector<float> rows_;
  std::array<float, HOP> tail_{};
  std::array<float, HOP> norm_{};
  float* out_;
  std::size_t n_;
  std::size_t first_frame_;
  std::size_t next_frame_;
};

// The whole spectrum of a channel: frame_count(x.size()) × 1025 cells.
std::vector<Cell> stft(std::span<const float> x);

// The inverse of a whole spectrum of `frames` frames: (frames − 1) · 1024 samples.
std::vector<float> istft(std::span<const Cell> spectra, std::size_t frames);

}  // namespace larkvane::audio_shield
