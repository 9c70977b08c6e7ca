#pragma once
// The full-size rows of the 8-bit frame cloak on processors with AVX2 and
// FMA: the contrast mask of each row, the change enlarged to it, the clamp and
// the rounding back to bytes, in one pass over each row. The bytes are those
// of the generic path (FrameCloak's cloak_rows with finish_row): the same
// IEEE operations in the same order, several samples at a time, except where
// a comment shows that a step cannot change a byte.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/array.hpp"
#include "modules/image_shield/resample.hpp"

namespace larkvane::image_shield {

// Whether this processor runs the kernels below.
bool frame_rows_avx2();

// byte / 255 in single precision for n bytes, the values of unit_values().
void unit_row_avx2(const std::uint8_t* bytes, std::size_t n, float* out);

// The bilinear widening of the working-size change rows (RGB) to the frame's
// width, laid out once per frame size for cloak_rows_avx2: per output sample
// its two taps, the second three samples (one pixel) after the first.
struct ChangeWidening {
  int in_len = 0;   // samples of an input row
  int out_len = 0;  // samples of an output row
  std::vector<int> from;          // per output sample: the input sample of its first tap
  std::vector<double> k0, k1;     // per output sample: the weights (k1 = 0 for a one-tap window)
  std::vector<int> group_base;    // per 8 output samples: the first input sample read, or −1
  std::vector<int> group_lanes;   // per output sample: from − its group's base
};

// The widening for the pass `across` (pass_weights(in_width, width, Bilinear)
// with width > in_width).
ChangeWidening change_widening(const PassWeights& across, int in_width);

// The cloak of the 8-bit RGB frame x: the working-size change rows are
// widened by `across` and enlarged down with the bilinear weights `down`
// (work height to frame height), clamped to eps times the frame's contrast
// mask and added to x / 255.
BasicImage<std::uint8_t> cloak_rows_avx2(const BasicImage<std::uint8_t>& x, float eps, const Image& change,
                                         const ChangeWidening& across, const PassWeights& down);

}  // namespace larkvane::image_shield
