#pragma once
// The harmony cloak: a change built in the short-time Fourier domain, each cell
// bounded by a fraction of the input's masking threshold, with the phase of the
// input's cell and a random sign per mel band and block of frames.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modules/array.hpp"
#include "modules/audio_shield/stft.hpp"
#include "modules/shield.hpp"

namespace larkvane::audio_shield {

inline constexpr int BLOCK = 4;  // frames that share one random sign
inline constexpr double IN_BAND_LOW = 50.0;
inline constexpr double IN_BAND_HIGH = 12000.0;

struct HarmonyResult {
  Signal y;
  std::int64_t masked_num = 0;  // in-band cells whose designed change stays under the threshold
  std::int64_t masked_den = 0;  // in-band cells looked at, over all channels
  // Some channel was cloaked again with the cap after its samples had been
  // handed to `ready`: those samples changed since.
  bool redone = false;
};

// ready(y, n): samples 0 … n − 1 of every channel of y (the result's signal,
// whose storage moves with it) are finished. Called from the worker threads,
// one call at a time, with n rising; y is written only beyond n from then on,
// unless the result says `redone`.
using SamplesReady = std::function<void(const Signal& y, std::size_t n)>;

// The sign table: N_MELS rows by ceil(frames / BLOCK) columns of ±1, drawn row-major
// as integers(0, 2) from the generator seeded with "harmony:" and the target
// (or "default" when it is empty).
std::vector<float> harmony_signs(const std::string& target, std::size_t frames);

// Cloaks every channel of x (at least 2048 samples) with ε = eps: the change of a
// cell is eps / 0.2 times the minimum, over 5 bins by 3 frames (mirrored borders),
// of the threshold's amplitude inside 50 … 12000 Hz and zero outside. y is
// clipped to [−1, 1]. Before the work, which runs on every channel at once, it
// reports for each channel c in order int(10 + (hi − 10)·(c + 1)/channels) with
// "Masking threshold · channel c+1/channels", from the calling thread.
HarmonyResult harmony(const Signal& x, double eps, const std::string& target, const Progress& progress, int hi,
                      const SamplesReady& ready = {});

// Percentage of in-band cells of the change y − x, seen through a fresh
// transform, whose magnitude stays under the amplitude of x's masking threshold;
// 0 when no bin is in band.
double masked_share(const Signal& x, const Signal& y);

}  // namespace larkvane::audio_shield
