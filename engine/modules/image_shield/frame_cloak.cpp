#include "modules/image_shield/frame_cloak.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "modules/errors.hpp"
#include "modules/image_shield/frame_rows.hpp"
#include "modules/image_shield/image_decode.hpp"
#include "modules/image_shield/quantise.hpp"
#include "modules/image_shield/resample.hpp"
#include "modules/image_shield/texture.hpp"
#include "modules/parallel.hpp"
#include "modules/simd.hpp"

namespace larkvane::image_shield {

WorkSize work_size(int height, int width) {
  if (height < 1 || width < 1) throw ValueError("frame size must be positive");
  const double scale = double(std::max(height, width)) / WORK_MAX;
  if (scale <= 1.0) return {height, width};
  // nearbyint rounds half to even in the default rounding mode.
  const auto side = [scale](int n) { return std::max(1, static_cast<int>(std::nearbyint(n / scale))); };
  return {side(height), side(width)};
}

FrameCloak::FrameCloak(const std::vector<std::string>& std_methods, const std::string& target, const EpsMap& eps_map,
                       int height, int width)
    : height_(height), width_(width) {
  const WorkSize work = work_size(height, width);
  work_height_ = work.height;
  work_width_ = work.width;
  JointTexture joint = joint_texture(std_methods, target, work_height_, work_width_, eps_map);
  texture_ = std::move(joint.texture);
  eps_ = joint.scale;
  if (!has_texture()) return;
  if (work_width_ != width_) {
    reduce_across_ = pass_weights(width_, work_width_, Filter::Lanczos);
    enlarge_across_ = pass_weights(work_width_, width_, Filter::Bilinear);
  }
  if (work_height_ != height_) {
    reduce_down_ = pass_weights(height_, work_height_, Filter::Lanczos);
    enlarge_down_ = pass_weights(work_height_, height_, Filter::Bilinear);
  }
  if (work_width_ != width_ && work_height_ != height_ && frame_rows_avx2())
    widening_ = change_widening(enlarge_across_, work_width_);
}

void FrameCloak::check_shape(int height, int width, int channels, std::size_t samples) const {
  if (height != height_ || width != width_ || channels != 3 ||
      samples != std::size_t(height) * std::size_t(width) * 3)
    throw ValueError("frame does not match the cloak's size");
}

namespace {

float unit_of(float v) { return v; }
float unit_of(std::uint8_t v) { return float(v) / 255.0f; }

// One finished row: x plus the change clamped to ±bound, clipped to [0, 1]
// (the clamps written as selects so that they vectorise; equal to std::clamp).
template <class T>
void finish_row(const float* __restrict change, const float* __restrict bound, const T* __restrict x, std::size_t n,
                float* __restrict y) {
  for (std::size_t k = 0; k < n; ++k) {
    const float b = bound[k];
    float v = change[k];
    v = v < -b ? -b : v;
    v = b < v ? b : v;
    v = unit_of(x[k]) + v;
    v = v < 0.0f ? 0.0f : v;
    y[k] = 1.0f < v ? 1.0f : v;
  }
}

// finish_row() of 8-bit samples, rounded back to bytes; scratch holds n floats.
// Also built for AVX2 (modules/simd.hpp).
LARKVANE_AVX2_CLONES void finish_row_8bit(const float* change, const float* bound, const std::uint8_t* x,
                                          std::size_t n, float* scratch, std::uint8_t* y) {
  finish_row(change, bound, x, n, scratch);
  to_bytes(scratch, n, y);
}

}  // namespace

Image FrameCloak::apply(const Image& x) const {
  check_shape(x.height, x.width, x.channels, x.data.size());
  if (!has_texture()) return x;
  // Rows are appended as they are finished, so the result is written once.
  Image y;
  y.height = height_;
  y.width = width_;
  y.channels = 3;
  y.data.reserve(x.data.size());
  const std::size_t row_len = std::size_t(width_) * 3;
  std::vector<float> row(row_len);
  cloak_rows(
      work_change(resize(x, work_width_, work_height_, Filter::Lanczos)), 0, height_,
      [&](int r, float* out) { luma_of_row(x.row(r), width_, out); },
      [&](int r, const float* change, const float* bound) {
        finish_row(change, bound, x.row(r), row_len, row.data());
        y.data.insert(y.data.end(), row.begin(), row.end());
      });
  return y;
}

BasicImage<std::uint8_t> FrameCloak::apply_8bit(const BasicImage<std::uint8_t>& x, int threads) const {
  check_shape(x.height, x.width, x.channels, x.data.size());
  if (!has_texture()) return x;
  const bool both = work_width_ != width_ && work_height_ != height_;
  if (threads == 1 && both && frame_rows_avx2())
    return cloak_rows_avx2(x, static_cast<float>(eps_), work_change(reduce_unit(x, reduce_across_, reduce_down_)),
                           widening_, enlarge_down_);
  const std::size_t row_len = std::size_t(width_) * 3;
  BasicImage<std::uint8_t> y;
  y.height = height_;
  y.width = width_;
  y.channels = 3;
  y.data.resize(x.data.size());
  Image small;
  if (threads != 1) {
    const float* unit = unit_values().data();
    small = resize_rows(
        height_, width_, 3,
        [&](int r, float* out) {
          const std::uint8_t* in = x.row(r);
          for (std::size_t i = 0; i < row_len; ++i) out[i] = unit[in[i]];
        },
        work_width_, work_height_, Filter::Lanczos, threads);
  } else if (both) {
    small = reduce_unit(x, reduce_across_, reduce_down_);
  } else {
    // A side that keeps its length (small frames) takes the whole frame in floats.
    small = resize(to_float_rgb(x), work_width_, work_height_, Filter::Lanczos);
  }
  const Image change = work_change(small);
  const auto cloak_band = [&](int first, int end) {
    std::vector<float> row(row_len);
    cloak_rows(
        change, first, end, [&](int r, float* out) { luma_of_row(x.row(r), width_, out); },
        [&](int r, const float* d, const float* bound) {
          finish_row_8bit(d, bound, x.row(r), row_len, row.data(), y.row(r));
        });
  };
  if (threads == 1) {
    cloak_band(0, height_);
    return y;
  }
  constexpr int kBandRows = 64;
  parallel_for(
      std::size_t(height_ + kBandRows - 1) / kBandRows,
      [&](std::size_t band) {
        const int first = int(band) * kBandRows;
        cloak_band(first, std::min(height_, first + kBandRows));
      },
      threads);
  return y;
}

Image FrameCloak::work_change(const Image& small) const {
  const float eps = static_cast<float>(eps_);
  // Made from the mask row by row and appended, so that neither the mask nor
  // the change is first filled with zeros.
  Image change;
  change.height = work_height_;
  change.width = work_width_;
  change.channels = 3;
  const std::size_t row_len = change.row_stride();
  change.data.reserve(std::size_t(work_height_) * row_len);
  std::vector<float> row(row_len);
  texture_map_rows(small, [&](int y, const float* mask) {
    const float* texture = texture_.row(y);
    for (int i = 0; i < work_width_; ++i) {
      const float scaled = eps * mask[i];
      for (int c = 0; c < 3; ++c) row[3 * std::size_t(i) + c] = scaled * texture[3 * std::size_t(i) + c];
    }
    change.data.insert(change.data.end(), row.begin(), row.end());
  });
  return change;
}

// The change is built at the working size; each frame row is then finished
// with its row of the enlarged change and its row of the full-size mask, so
// no full-size plane is held. A band of rows starts its mask three rows
// early (the reach of the 7 × 7 box): the box's running sums over the luma of
// 8-bit samples are exact, so they do not depend on the row they started from.
void FrameCloak::cloak_rows(const Image& change, int first, int end,
                            const std::function<void(int, float*)>& luma_row,
                            const std::function<void(int, const float*, const float*)>& done) const {
  const float eps = static_cast<float>(eps_);
  // The bilinear enlargement, run as resize() runs it (the horizontal pass
  // first), with each row of the horizontal pass made when the vertical pass
  // first needs it.
  const bool lengthen = work_height_ != height_;
  const PassWeights& rows = enlarge_down_;
  constexpr int kWindow = 2;  // a bilinear enlargement reads at most two rows
  HorizontalPassRows wide = work_width_ != width_ ? HorizontalPassRows(change, enlarge_across_, kWindow)
                                                  : HorizontalPassRows(change, width_, Filter::Bilinear, kWindow);
  const std::size_t row_len = std::size_t(width_) * 3;
  std::vector<double> acc(row_len);
  std::vector<float> d_row(row_len), bound(row_len);
  constexpr int kBoxReach = 3;
  const int from = std::max(0, first - kBoxReach);
  const int to = std::min(height_, end + kBoxReach);
  const auto band_luma = [&](int r, float* out) { luma_row(from + r, out); };
  texture_map_rows(to - from, width_, band_luma, [&](int band_row, const float* m_full) {
    const int r = from + band_row;
    if (r < first || r >= end) return;
    const float* d = nullptr;
    if (lengthen) {
      const float* window[kWindow];
      const int count = rows.count[r];
      if (count > kWindow) throw std::logic_error("bilinear window wider than two rows");
      for (int t = 0; t < count; ++t) window[t] = wide.row(rows.first[r] + t);
      weighted_row_sum(window, count, &rows.k[std::size_t(r) * rows.ksize], row_len, acc.data(), d_row.data());
      d = d_row.data();
    } else {
      d = wide.row(r);
    }
    for (int i = 0; i < width_; ++i) {
      const float b = eps * m_full[i];
      bound[3 * i] = bound[3 * i + 1] = bound[3 * i + 2] = b;
    }
    done(r, d, bound.data());
  });
}

}  // namespace larkvane::image_shield
