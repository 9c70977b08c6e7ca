#pragma once
// The seeded, oriented band-pass texture of the standard image methods and
// the local-contrast mask that shapes it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modules/array.hpp"
#include "modules/image_shield/quantise.hpp"
#include "modules/random.hpp"
#include "modules/shield.hpp"
#include "modules/stages/catalog.hpp"

namespace larkvane::image_shield {

// Luma weights (R, G, B) in single precision.
inline constexpr float LUM[3] = {0.299f, 0.587f, 0.114f};

// The texture of one method at height × width, three planes in [-1, 1]
// (interleaved as an RGB image). Draws two uniforms from rng (ring radius f0 in
// the band, orientation φ in [0, π)), then 3·h·w normals, plane after plane in
// row-major order. Each plane is white noise filtered in the frequency domain by
// a Gaussian ring of radius f0 times an orientation lobe towards φ, divided by
// its population standard deviation and passed through tanh (double precision,
// rounded to single at the end).
Image target_texture(Generator& rng, int height, int width, stages::Band band);

struct JointTexture {
  Image texture;       // empty when no standard image method is chosen
  double scale = 0.0;  // the ε that multiplies the texture
};

// The texture of the chosen standard image methods (glaze, nightshade, in that
// order, each from the generator of "<method>:<target or default>"). One
// method: its texture and its ε. Both: tanh(S / σ_S) of S = ε_glaze·T_glaze +
// ε_nightshade·T_nightshade in single precision, scaled by the larger ε; where
// σ_S is zero the texture is the sign of S. Throws ValueError for a size that
// is not positive or a method without ε.
JointTexture joint_texture(const std::vector<std::string>& std_methods, const std::string& target, int height,
                           int width, const EpsMap& eps_map);

// Luma of one RGB sample: 0.299 R + 0.587 G + 0.114 B in single precision,
// each product rounded, summed from the left.
inline float luma_of(const float* rgb) {
  const float r = rgb[0] * LUM[0];
  const float g = rgb[1] * LUM[1];
  const float b = rgb[2] * LUM[2];
  return (r + g) + b;
}

// luma_of() of n pixels.
inline void luma_of_row(const float* rgb, int n, float* out) {
  for (int i = 0; i < n; ++i) out[i] = luma_of(rgb + 3 * i);
}

// luma_of() of n 8-bit pixels, each sample read as byte / 255 (unit_values()).
inline void luma_of_row(const std::uint8_t* rgb, int n, float* out) {
  const float* unit = unit_values().data();
  for (int i = 0; i < n; ++i, rgb += 3) {
    const float p[3] = {unit[rgb[0]], unit[rgb[1]], unit[rgb[2]]};
    out[i] = luma_of(p);
  }
}

// Index of sample i of a line of n under half-sample symmetric reflection
// (… a1 a0 | a0 a1 …), periodic for lines shorter than the step past an end.
inline int reflect(int i, int n) {
  const int period = 2 * n;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

// Luma of an RGB image, luma_of() of every pixel.
Plane luma(const Image& x);

// scipy.ndimage.uniform_filter(a, 7) with reflected borders (… a1 a0 | a0 a1 …,
// periodic for lines shorter than three samples): down the columns, then along
// the rows, each pass summed in double precision and stored in single.
Plane box7(const Plane& a);

// The contrast mask of an RGB image: the 7 × 7 standard deviation of luma over
// 0.05, clipped to [0.25, 1], in single precision.
Plane texture_map(const Image& x);

// The same mask streamed: emit(y, row) receives row y (width samples) for
// y = 0 … height − 1 in order; the row is valid during the call only.
void texture_map_rows(const Image& x, const std::function<void(int, const float*)>& emit);

// The same for a height × width image given by its luma: luma_row(r, out)
// writes the luma of row r (width samples) to out.
void texture_map_rows(int height, int width, const std::function<void(int, float*)>& luma_row,
                      const std::function<void(int, const float*)>& emit);

}  // namespace larkvane::image_shield
