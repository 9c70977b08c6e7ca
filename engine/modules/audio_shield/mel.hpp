#pragma once
// The 64-band mel filterbank on the STFT bins and the log-mel spectrogram.

#include <cstddef>
#include <span>
#include <vector>

#include "modules/array.hpp"
#include "modules/audio_shield/stft.hpp"

namespace larkvane::audio_shield {

inline constexpr int N_MELS = 64;

// HTK mel scale.
double hz_to_mel(double f);
double mel_to_hz(double m);

struct MelBank {
  Plane weights;                 // N_MELS × 1025, triangles of peak 1, no area normalisation
  std::vector<int> band_of_bin;  // 1025 band numbers in 0 … 63
};

// Triangles between 66 points equally spaced in mel from 0 to hz_to_mel(sr / 2),
// computed in double and stored as float. A bin's band is the row of its largest
// stored weight, the lower band on a tie, band 0 for a column of zeros.
MelBank mel_bank(int sr);

// 10·log10(weights · |Z|² + 1e-10) over `frames` frames of the signal that fill
// gives: N_MELS × frames. fill is called from several threads at once.
Plane log_mel(std::size_t frames, const Plane& weights, const FrameFill& fill);

// The log-mel spectrogram of one channel.
Plane log_mel(std::span<const float> x, const Plane& weights);

}  // namespace larkvane::audio_shield
