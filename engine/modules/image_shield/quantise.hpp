#pragma once

#include <algorithm>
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

}  // namespace larkvane::image_shield
