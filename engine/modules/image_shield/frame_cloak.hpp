#pragma once
// The standard image cloak for one frame size: the methods' texture is built
// once at the working size and shaped by each frame's local-contrast mask.

#include <string>
#include <vector>

#include "modules/array.hpp"
#include "modules/shield.hpp"

namespace larkvane::image_shield {

// Luma weights (R, G, B) in single precision.
inline constexpr float LUM[3] = {0.299f, 0.587f, 0.114f};

inline constexpr int WORK_MAX = 512;

class FrameCloak {
 public:
  // std_methods: chosen standard image ids in stage order (may be empty);
  // eps_map holds every id of std_methods.
  FrameCloak(const std::vector<std::string>& std_methods, const std::string& target, const EpsMap& eps_map,
             int height, int width);

  // A new frame within eps × contrast mask of x, values in [0, 1]. Safe to call
  // from several threads at once.
  Image apply(const Image& x) const;

  int height() const { return height_; }
  int width() const { return width_; }
  int work_height() const { return work_height_; }
  int work_width() const { return work_width_; }
  bool has_texture() const { return !texture_.data.empty(); }
  float eps() const { return static_cast<float>(eps_); }

 private:
  int height_, width_;
  int work_height_, work_width_;
  double eps_ = 0.0;
  Image texture_;  // work size × 3; empty without methods
};

// The working size (height, width) of a frame: the frame itself when its
// longer side is at most WORK_MAX, else each side times WORK_MAX / longer side,
// rounded half to even, at least 1.
struct WorkSize {
  int height;
  int width;
};
WorkSize work_size(int height, int width);

}  // namespace larkvane::image_shield
