#pragma once
// The full-size rows of the 8-bit frame cloak on processors with AVX2: the
// contrast mask of each row, the change enlarged down to it, the clamp and
// the rounding back to bytes, in one pass over each row. The numbers are
// those of the generic path (FrameCloak's cloak_rows with finish_row), step
// for step: the same IEEE operations in the same order, several samples at a
// time.

#include <cstdint>

#include "modules/array.hpp"
#include "modules/image_shield/resample.hpp"

namespace larkvane::image_shield {

// Whether this processor runs cloak_rows_avx2.
bool frame_rows_avx2();

// Writes into y (the size of x) the cloak of the 8-bit RGB frame x: the change
// rows of the horizontal pass `across` (full width, work height rows) are
// enlarged down with the bilinear weights `down` (work height to frame
// height), clamped to eps times the frame's contrast mask and added to x / 255.
void cloak_rows_avx2(const BasicImage<std::uint8_t>& x, float eps, HorizontalPassRows& across,
                     const PassWeights& down, BasicImage<std::uint8_t>& y);

}  // namespace larkvane::image_shield
