#pragma once
// Pillow's convolution resampling, reproduced exactly: per output sample a
// window of input samples with precomputed weights, the kernel widened by the
// reduction factor, separable (horizontal pass, then vertical pass, each only
// when that side changes). Float planes accumulate in double precision and
// store single precision (Pillow mode "F"); 8-bit images use Pillow's 22-bit
// fixed-point weights with rounding and clipping to 0..255 after each pass.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "modules/array.hpp"

namespace larkvane::image_shield {

// Interleaved 8-bit samples (an RGB image has channels = 3).
using Image8 = BasicImage<std::uint8_t>;

enum class Filter {
  Bilinear,  // triangle, support 1
  Bicubic,   // cubic convolution with a = -0.5, support 2
  Lanczos,   // sinc(x)·sinc(x/3), support 3
};

// The window and weights of one pass from n_in to n_out samples, for callers
// that run a pass row by row: output sample i reads `count[i]` inputs from
// `first[i]` with the weights k[i·ksize …].
struct PassWeights {
  int ksize = 0;
  std::vector<int> first;
  std::vector<int> count;
  std::vector<double> k;
};
PassWeights pass_weights(int n_in, int n_out, Filter filter);

// For callers that run the passes of resize() row by row: one output row of a
// vertical pass, from the `count` input rows of its window (rows[t] is input
// row first + t) and their weights k; acc is scratch of row_len doubles.
void weighted_row_sum(const float* const* rows, int count, const double* k, std::size_t row_len, double* acc,
                      float* out);

// The rows of the horizontal pass of resize() (the rows of the input
// themselves when the width is kept), made on demand a few at a time. Rows are
// asked for in rising order of the windows that use them; the `window` rows
// asked for last stay valid. The input must outlive the object.
class HorizontalPassRows {
 public:
  HorizontalPassRows(const Image& in, int out_width, Filter filter, int window);
  // With the weights of a pass that changes the width, pass_weights(in.width,
  // out width, filter), which must outlive the object.
  HorizontalPassRows(const Image& in, const PassWeights& weights, int window);
  HorizontalPassRows(const HorizontalPassRows&) = delete;
  HorizontalPassRows& operator=(const HorizontalPassRows&) = delete;
  const float* row(int r);

 private:
  HorizontalPassRows(const Image& in, int out_width, int window);

  static constexpr int kBlock = 4;
  const Image& in_;
  int out_width_;
  int ring_;
  std::size_t row_len_;
  bool pass_;
  PassWeights own_;
  const PassWeights* weights_ = nullptr;
  std::vector<float> cache_, block_;
  std::vector<int> cached_;
  std::vector<double> packed_;
};

// A plane brought to width × height; an exact copy when the size is unchanged.
Plane resize(const Plane& plane, int width, int height, Filter filter);

// Every channel of a float image resampled as resize() does a plane.
Image resize(const Image& image, int width, int height, Filter filter);

// resize() of the float image unit_bytes / 255 without making it, for an RGB
// image and a size that changes both sides (anything else throws
// std::invalid_argument).
Image resize_unit(const Image8& unit_bytes, int width, int height, Filter filter);

// Writes row r (width × channels floats) of an image that is made row by row.
using FloatRows = std::function<void(int r, float* out)>;

// resize() of the height × width image with `channels` floats per pixel whose
// rows `rows` writes, on up to `threads` threads (0: every usable CPU). Each
// pass runs in bands of rows and every output sample is summed as resize()
// sums it, so the numbers are resize()'s on any number of threads. `rows` is
// called from several threads at once and must only read.
Image resize_rows(int height, int width, int channels, const FloatRows& rows, int out_width, int out_height,
                  Filter filter, int threads = 0);

// resize_unit() with the weights of both passes given: across from
// pass_weights(width, new width, filter), down likewise for the heights.
Image reduce_unit(const Image8& unit_bytes, const PassWeights& across, const PassWeights& down);

// An 8-bit image brought to width × height, each pass rounded and clipped to
// 8 bits (every channel alike: an alpha channel is not premultiplied).
Image8 resize(const Image8& image, int width, int height, Filter filter);

// Pillow's reduce: the mean of each factor_x × factor_y block, rounded as
// Pillow does (a 32-bit fixed-point multiplier); the blocks of the last column
// and row are as wide as what remains. Output size: ceil(w / fx) × ceil(h / fy).
Image8 reduce(const Image8& image, int factor_x, int factor_y);

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The size of Pillow's thumbnail of a width × height image within the box:
// unchanged when it fits; otherwise the side that limits becomes the box's side
// and the other the floor or ceiling (the floor on a tie) whose aspect ratio
// is nearer to the image's, at least 1.
Size thumbnail_size(int width, int height, int box_width = 320, int box_height = 1280);

// Pillow's thumbnail of an 8-bit image into the box with the bicubic filter
// and a reducing gap of 2: when the image is at least four times the target in
// a direction it is first reduced by the whole part of half the ratio, and the
// resampling then covers the exact reduced extent.
Image8 thumbnail(const Image8& image, int box_width = 320, int box_height = 1280);

}  // namespace larkvane::image_shield
