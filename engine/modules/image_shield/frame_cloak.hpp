#pragma once
// The standard image cloak for one frame size: the methods' texture is built
// once at the working size and shaped by each frame's local-contrast mask.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modules/array.hpp"
#include "modules/image_shield/frame_rows.hpp"
#include "modules/image_shield/resample.hpp"
#include "modules/shield.hpp"

namespace larkvane::image_shield {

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

  // The cloak of an 8-bit frame: apply() of x / 255, times 255, rounded half
  // to even, without holding the frame in floats. Safe from several threads.
  // With `threads` other than 1 the frame is cloaked in bands of rows on that
  // many threads (0: every usable CPU), with the same result.
  BasicImage<std::uint8_t> apply_8bit(const BasicImage<std::uint8_t>& x, int threads = 1) const;

  int height() const { return height_; }
  int width() const { return width_; }
  int work_height() const { return work_height_; }
  int work_width() const { return work_width_; }
  bool has_texture() const { return !texture_.data.empty(); }
  float eps() const { return static_cast<float>(eps_); }

 private:
  void check_shape(int height, int width, int channels, std::size_t samples) const;
  // eps × the contrast mask × the texture, at the working size, for the frame
  // whose working-size copy is `small`.
  Image work_change(const Image& small) const;
  // Rows first … end − 1 of the cloak of a frame whose working-size change is
  // `change`: luma_row(r, out) writes the luma of frame row r; done(r, change,
  // bound) receives, row by row in order, the enlarged change and the bound it
  // is clamped to.
  void cloak_rows(const Image& change, int first, int end, const std::function<void(int, float*)>& luma_row,
                  const std::function<void(int, const float*, const float*)>& done) const;

  int height_, width_;
  int work_height_, work_width_;
  double eps_ = 0.0;
  Image texture_;  // work size × 3; empty without methods
  // The passes between the frame and the working size, for the sides that
  // change: the Lanczos reduction and the bilinear enlargement.
  PassWeights reduce_across_, reduce_down_, enlarge_across_, enlarge_down_;
  // The widening laid out for the AVX2 rows, when they run.
  ChangeWidening widening_;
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
