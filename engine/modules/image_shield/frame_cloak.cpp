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

// The change is built at the working size, enlarged along the rows once, and
// then finished row by row together with the full-size mask, so no full-size
// plane but the result is ever held.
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
  // Horizontal pass of the bilinear enlargement (a copy when the width is kept).
  const Image wide = resize(change, width_, work_height_, Filter::Bilinear);
  const bool enlarge_rows = work_height_ != height_;
  const PassWeights rows = enlarge_rows ? pass_weights(work_height_, height_, Filter::Bilinear) : PassWeights{};

  const std::size_t row_len = wide.row_stride();
  std::vector<double> acc(row_len);
  std::vector<float> d_row(row_len), bound(row_len);
  Image y(height_, width_, 3);
  texture_map_rows(x, [&](int r, const float* m_full) {
    const float* d = wide.row(r < wide.height ? r : 0);
    if (enlarge_rows) {
      vertical_pass_row(wide.data.data(), row_len, rows, r, acc.data(), d_row.data());
      d = d_row.data();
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
