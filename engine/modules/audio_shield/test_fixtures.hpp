#pragma once
// Signals shared by the audio tests: two tones and a little noise from a fixed
// linear congruential sequence, the same on every machine.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace larkvane::audio_shield::testing {

// amp·(0.5·sin(2π·440·t/sr) + 0.3·sin(2π·5000·t/sr + 1) + 0.05·noise), noise in [−0.5, 0.5).
inline std::vector<float> test_signal(std::size_t n, int sr, double amp = 1.0) {
  std::vector<float> x(n);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = state / 4294967296.0 - 0.5;
    const double t = double(i);
    x[i] = float(amp * (0.5 * std::sin(2 * std::numbers::pi * 440 * t / sr) +
                        0.3 * std::sin(2 * std::numbers::pi * 5000 * t / sr + 1.0) + 0.05 * noise));
  }
  return x;
}

}  // namespace larkvane::audio_shield::testing
