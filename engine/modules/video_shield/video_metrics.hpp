#pragma once
// The video job's quality measures: L∞ over every frame, PSNR and luma SSIM
// over at most SAMPLES frames spread evenly over the expected length.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "modules/array.hpp"
#include "modules/shield.hpp"
#include "modules/video_shield/constants.hpp"
#include "modules/video_shield/frame.hpp"

namespace larkvane::video_shield {

// 0-based numbers of the measured frames: round-half-even of i × (expected − 1)
// / 29 for i = 0..29 when expected > 1, else {0}.
std::set<std::int64_t> sample_frames(std::int64_t expected);

struct FrameMeasure {
  double linf = 0.0;            // largest change of any sample, in 8-bit levels
  std::optional<double> psnr;   // sampled frames only
  std::optional<double> ssim;
};

// Measures one output frame y against its decoded input x; PSNR over the three
// channels and SSIM of the luma planes compare x / 255 and y / 255 in single
// precision. With a mask, masked pixels count as unchanged.
FrameMeasure measure_frame(const Frame& x, const Frame& y, const Mask* mask, bool sampled);

// The job's accumulators; add() may be called from several threads and in any
// order: the means are taken in frame order.
class VideoMeasures {
 public:
  explicit VideoMeasures(std::int64_t expected) : sampled_(sample_frames(expected)) {}

  bool sampled(std::int64_t n) const { return sampled_.count(n) != 0; }
  void add(std::int64_t n, const FrameMeasure& m);

  // "PSNR (dB)" (+inf without a finite sample), "SSIM", "L∞ (/255)", "Frames",
  // then the audio metrics.
  Json metrics(std::int64_t frames, const Json& audio_metrics) const;

 private:
  std::set<std::int64_t> sampled_;
  mutable std::mutex lock_;
  double linf_ = 0.0;
  std::map<std::int64_t, double> psnrs_;
  std::map<std::int64_t, double> ssims_;
};

}  // namespace larkvane::video_shield
