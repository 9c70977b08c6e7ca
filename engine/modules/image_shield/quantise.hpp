#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace larkvane::image_shield {

// An 8-bit sample from a value in [0, 1]: v × 255 in single precision, rounded
// to the nearest integer with ties to even. Adding and taking away 1.5 × 2^23
// rounds in the default rounding mode without a library call; the clamp only
// guards values that the cloaks never produce.
inline std::uint8_t to_byte(float v) {
  constexpr float magic = 12582912.0f;
  float r = (v * 255.0f + magic) - magic;
  return std::uint8_t(std::clamp(r, 0.0f, 255.0f));
}

// to_byte() of n values; the loop vectorises.
inline void to_bytes(const float* __restrict in, std::size_t n, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = to_byte(in[i]);
}

// v / 255 in single precision for every 8-bit value v: the value in [0, 1]
// that to_byte() turns back into v.
inline const std::array<float, 256>& unit_values() {
  static const std::array<float, 256> values = [] {
    std::array<float, 256> v{};
    for (int i = 0; i < 256; ++i) v[std::size_t(i)] = float(i) / 255.0f;
    return v;
  }();
  return values;
}

}  // namespace larkvane::image_shield
