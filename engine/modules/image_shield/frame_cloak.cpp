#include "modules/image_shield/frame_cloak.hpp"

#include <algorithm>
#include <cmath>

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

Image FrameCloak::apply(const Image& x) const {
  if (x.height != height_ || x.width != width_ || x.channels != 3 || x.data.size() != x.size())
    throw ValueError("frame does not match the cloak's size");
  if (!has_texture()) return x;

  const float eps = static_cast<float>(eps_);
  const Image x_work = resize(x, work_width_, work_height_, Filter::Lanczos);
  const Plane m_work = texture_map(x_work);
  const Plane m_full = texture_map(x);

  Image change(work_height_, work_width_, 3);
  for (std::size_t i = 0; i < m_work.data.size(); ++i) {
    const float scaled = eps * m_work.data[i];
    for (int c = 0; c < 3; ++c) change.data[i * 3 + c] = scaled * texture_.data[i * 3 + c];
  }
  const Image d = resize(change, width_, height_, Filter::Bilinear);

  Image y(height_, width_, 3);
  for (std::size_t i = 0; i < m_full.data.size(); ++i) {
    const float b = eps * m_full.data[i];
    for (int c = 0; c < 3; ++c) {
      const std::size_t k = i * 3 + c;
      y.data[k] = std::clamp(x.data[k] + std::clamp(d.data[k], -b, b), 0.0f, 1.0f);
    }
  }
  return y;
}

}  // namespace larkvane::image_shield
