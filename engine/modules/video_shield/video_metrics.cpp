#include "modules/video_shield/video_metrics.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>

#include "modules/image_shield/texture.hpp"
#include "modules/measures.hpp"

namespace larkvane::video_shield {
namespace {

using image_shield::luma;

Image to_float(const Frame& x) {
  Image out(x.height, x.width, 3);
  for (std::size_t i = 0; i < x.size(); ++i) out.data[i] = float(x.data[i]) / 255.0f;
  return out;
}

// ye / 255 in single precision, where ye is y with masked pixels taken from x.
Image measuring_view(const Frame& x, const Frame& y, const Mask* mask) {
  Image out(y.height, y.width, 3);
  for (std::size_t i = 0; i < y.size(); ++i) {
    bool keep = mask && mask->data[i / 3] != 0;
    out.data[i] = float(keep ? x.data[i] : y.data[i]) / 255.0f;
  }
  return out;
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
  int largest = 0;
  const std::uint8_t* a = x.data.data();
  const std::uint8_t* b = y.data.data();
  std::size_t n = x.size();
  if (mask) {
    for (std::size_t i = 0; i < n; ++i)
      if (mask->data[i / 3] == 0) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
  } else {
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
  }
  m.linf = double(largest);
  if (sampled) {
    Image xf = to_float(x);
    Image yf = measuring_view(x, y, mask);
    m.psnr = psnr(std::span<const float>(xf.data), std::span<const float>(yf.data));
    m.ssim = ssim(luma(xf), luma(yf), 1.0);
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
