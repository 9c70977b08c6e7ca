#include "modules/video_shield/video_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "modules/image_shield/texture.hpp"
#include "modules/measures.hpp"

namespace larkvane::video_shield {
namespace {

// The luma planes of x / 255 and ye / 255, where ye is y with masked pixels
// taken from x.
void luma_planes(const Frame& x, const Frame& y, const Mask* mask, Plane& lx, Plane& ly) {
  lx = Plane(x.height, x.width);
  ly = Plane(x.height, x.width);
  image_shield::luma_of_row(x.data.data(), x.height * x.width, lx.data.data());
  image_shield::luma_of_row(y.data.data(), x.height * x.width, ly.data.data());
  if (!mask) return;
  for (std::size_t i = 0; i < lx.data.size(); ++i)
    if (mask->data[i] != 0) ly.data[i] = lx.data[i];
}

// PSNR of x / 255 against ye / 255, from the counts of their sample pairs.
double psnr_8bit(const Frame& x, const Frame& y, const Mask* mask) {
  std::vector<std::uint64_t> pairs(256 * 256, 0);
  const std::uint8_t* a = x.data.data();
  const std::uint8_t* b = y.data.data();
  for (std::size_t i = 0; i < x.size(); ++i) {
    const bool keep = mask && mask->data[i / 3] != 0;
    ++pairs[std::size_t(a[i]) * 256 + (keep ? a[i] : b[i])];
  }
  return psnr_of_pairs(pairs);
}

// The largest change of any sample, in 8-bit levels; masked pixels count as
// unchanged.
int largest_change(const Frame& x, const Frame& y, const Mask* mask) {
  const std::uint8_t* a = x.data.data();
  const std::uint8_t* b = y.data.data();
  const std::size_t n = x.size();
  if (!mask) {
    // In bytes, so that the loop runs sixteen samples at a time.
    std::uint8_t most = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t d = a[i] > b[i] ? std::uint8_t(a[i] - b[i]) : std::uint8_t(b[i] - a[i]);
      most = most < d ? d : most;
    }
    return most;
  }
  int largest = 0;
  const std::uint8_t* m = mask->data.data();
  for (std::size_t p = 0; p < mask->data.size(); ++p) {
    // A masked pixel compares x with itself.
    const std::uint8_t* c = m[p] != 0 ? a : b;
    for (std::size_t k = 3 * p; k < 3 * p + 3; ++k) largest = std::max(largest, std::abs(int(a[k]) - int(c[k])));
  }
  return largest;
}

double mean(const std::map<std::int64_t, double>& values) {
  double sum = 0.0;
  for (const auto& [n, v] : values) sum += v;
  return sum / double(values.size());
}

}  // namespace

std::set<std::int64_t> sample_frames(std::int64_t expected) {
  if (expected <= 1) return {0};
  std::set<std::int64_t> at;
  for (int i = 0; i < SAMPLES; ++i)
    at.insert(std::int64_t(std::nearbyint(double(i) * double(expected - 1) / double(SAMPLES - 1))));
  return at;
}

FrameMeasure measure_frame(const Frame& x, const Frame& y, const Mask* mask, bool sampled) {
  FrameMeasure m;
  m.linf = double(largest_change(x, y, mask));
  if (sampled) {
    m.psnr = psnr_8bit(x, y, mask);
    Plane lx, ly;
    luma_planes(x, y, mask, lx, ly);
    m.ssim = ssim(lx, ly, 1.0);
  }
  return m;
}

void VideoMeasures::add(std::int64_t n, const FrameMeasure& m) {
  std::lock_guard hold(lock_);
  linf_ = std::max(linf_, m.linf);
  // A frame without change has an infinite PSNR and is left out of the mean.
  if (m.psnr && std::isfinite(*m.psnr)) psnrs_[n] = *m.psnr;
  if (m.ssim) ssims_[n] = *m.ssim;
}

Json VideoMeasures::metrics(std::int64_t frames, const Json& audio_metrics) const {
  std::lock_guard hold(lock_);
  Json out = Json::object();
  out["PSNR (dB)"] = psnrs_.empty() ? std::numeric_limits<double>::infinity() : mean(psnrs_);
  out["SSIM"] = mean(ssims_);
  out["L∞ (/255)"] = linf_;
  out["Frames"] = frames;
  for (const auto& [key, value] : audio_metrics.items()) out[key] = value;
  return out;
}

}  // namespace larkvane::video_shield
