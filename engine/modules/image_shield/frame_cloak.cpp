#include "modules/image_shield/frame_cloak.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "modules/errors.hpp"
#include "modules/image_shield/resample.hpp"
#include "modules/image_shield/texture.hpp"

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
}

// The change is built at the working size; each frame row is then finished
// with its row of the enlarged change and its row of the full-size mask, so
// no full-size plane but the result is held.
Image FrameCloak::apply(const Image& x) const {
  if (x.height != height_ || x.width != width_ || x.channels != 3 || x.data.size() != x.size())
    throw ValueError("frame does not match the cloak's size");
  if (!has_texture()) return x;

  const float eps = static_cast<float>(eps_);
  const Plane m_work = texture_map(resize(x, work_width_, work_height_, Filter::Lanczos));
  Image change(work_height_, work_width_, 3);
  for (std::size_t i = 0; i < m_work.data.size(); ++i) {
    const float scaled = eps * m_work.data[i];
    for (int c = 0; c < 3; ++c) change.data[i * 3 + c] = scaled * texture_.data[i * 3 + c];
  }
  // The bilinear enlargement, run as resize() runs it (the horizontal pass
  // first), with each row of the horizontal pass made when the vertical pass
  // first needs it.
  const bool widen = work_width_ != width_;
  const bool lengthen = work_height_ != height_;
  const PassWeights cols = widen ? pass_weights(work_width_, width_, Filter::Bilinear) : PassWeights{};
  const PassWeights rows = lengthen ? pass_weights(work_height_, height_, Filter::Bilinear) : PassWeights{};
  const std::size_t row_len = std::size_t(width_) * 3;
  constexpr int kCache = 8;  // ≥ the window of a bilinear enlargement
  std::vector<float> wide(kCache * row_len);
  int wide_row[kCache];
  std::fill(std::begin(wide_row), std::end(wide_row), -1);
  const auto wide_row_at = [&](int r) -> const float* {
    if (!widen) return change.row(r);
    float* slot = wide.data() + std::size_t(r % kCache) * row_len;
    if (wide_row[r % kCache] != r) {
      horizontal_pass_rows(change, r, 1, cols, width_, slot);
      wide_row[r % kCache] = r;
    }
    return slot;
  };

  std::vector<double> acc(row_len);
  std::vector<float> d_row(row_len), bound(row_len);
  Image y(height_, width_, 3);
  texture_map_rows(x, [&](int r, const float* m_full) {
    const float* d = nullptr;
    if (lengthen) {
      const float* window[kCache];
      const int count = std::min(rows.count[r], kCache);
      for (int t = 0; t < count; ++t) window[t] = wide_row_at(rows.first[r] + t);
      weighted_row_sum(window, count, &rows.k[std::size_t(r) * rows.ksize], row_len, acc.data(), d_row.data());
      d = d_row.data();
    } else {
      d = wide_row_at(r);
    }
    for (int i = 0; i < width_; ++i) {
      const float b = eps * m_full[i];
      bound[3 * i] = bound[3 * i + 1] = bound[3 * i + 2] = b;
    }
    const float* xr = x.row(r);
    float* yr = y.row(r);
    for (std::size_t k = 0; k < row_len; ++k) {
      // Clamps written as selects so that they vectorise; equal to std::clamp.
      const float b = bound[k];
      float v = d[k];
      v = v < -b ? -b : v;
      v = b < v ? b : v;
      v = xr[k] + v;
      v = v < 0.0f ? 0.0f : v;
      yr[k] = 1.0f < v ? 1.0f : v;
    }
  });
  return y;
}

}  // namespace larkvane::image_shield
