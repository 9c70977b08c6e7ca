#pragma once
// The shared measures: pure functions computed in double precision.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "modules/array.hpp"

namespace larkvane {

// x rounded to 6 decimal places (ties to even) and then up to a whole number,
// so that a value such as 60.0000004 counts as 60 rather than 61.
double ceil_after_6_decimals(double x);

// Duration rounded up to whole seconds as "M:SS" (minutes never wrapped into hours).
std::string mmss(double seconds);

// Peak signal-to-noise ratio in dB over all elements; +inf for equal arrays.
double psnr(std::span<const float> a, std::span<const float> b, double peak = 1.0);
double psnr(std::span<const double> a, std::span<const double> b, double peak = 1.0);

// The PSNR of a / 255 against b / 255 (peak 1) for 8-bit samples given as
// counts of pairs: pairs[256 · a + b] is how often sample a met sample b. The
// squared error of each pair is rounded once and weighted by its exact count,
// so the result does not depend on the order in which the samples came.
double psnr_of_pairs(std::span<const std::uint64_t> pairs);

// Mean SSIM of two 2-D arrays with an 11-tap Gaussian window (σ 1.5), reflected borders.
double ssim(const Plane& a, const Plane& b, double data_range = 1.0);
double ssim(const PlaneD& a, const PlaneD& b, double data_range = 1.0);

// Writes the `width` samples of row r to out.
using SampleRows = std::function<void(int r, float* out)>;

// The SSIM map of two height × width arrays given row by row, summed along
// each of the rows first … end − 1 into sums[0 … end − first − 1]: ssim() is
// the total of these sums, taken in row order, over height × width, so rows
// may be summed in bands on several threads. Rows from first − 5 to end + 4
// (reflected at the borders) are asked for, some more than once.
void ssim_row_sums(int height, int width, const SampleRows& a, const SampleRows& b, double data_range, int first,
                   int end, double* sums);

// 1 − Pearson correlation of the flattened arrays, in [0, 2]; 0 for a constant array.
double shift(std::span<const float> a, std::span<const float> b);
double shift(std::span<const double> a, std::span<const double> b);

}  // namespace larkvane
