#include "modules/image_shield/texture.hpp"

#include <algorithm>
#include <cmath>

#include "modules/errors.hpp"
#include "modules/fft.hpp"
#include "modules/image_shield/frame_cloak.hpp"
#include "modules/measures.hpp"

namespace larkvane::image_shield {
namespace {

constexpr double kPi = 3.141592653589793;

void require_size(int height, int width) {
  if (height < 1 || width < 1) throw ValueError("texture size must be positive");
}

template <class It>
double population_std(It begin, It end) {
  const double n = static_cast<double>(end - begin);
  double sum = 0.0;
  for (It it = begin; it != end; ++it) sum += *it;
  const double mean = sum / n;
  double sq = 0.0;
  for (It it = begin; it != end; ++it) sq += (*it - mean) * (*it - mean);
  return std::sqrt(sq / n);
}

std::string seed_text(const std::string& method, const std::string& target) {
  return method + ":" + (target.empty() ? std::string("default") : target);
}

// Index of sample i of a line of n under half-sample symmetric reflection.
int reflect(int i, int n) {
  const int period = 2 * n;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

}  // namespace

Image target_texture(Generator& rng, int height, int width, stages::Band band) {
  require_size(height, width);
  const int h = height, w = width, half = w / 2 + 1;
  const std::vector<double> fy = fft::fftfreq(h);
  const std::vector<double> fx = fft::rfftfreq(w);
  const double f0 = rng.uniform(band.low, band.high);
  const double phi = rng.uniform(0.0, kPi);

  PlaneD filter(h, half);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < half; ++j) {
      const double r = std::hypot(fx[j], fy[i]);
      const double theta = std::atan2(fy[i], fx[j]);
      const double q = (r - f0) / (0.35 * f0);
      filter.at(i, j) = std::exp(-(q * q)) * (1 + 2 * std::pow(std::cos(theta - phi), 8.0));
    }

  Image texture(h, w, 3);
  PlaneD noise(h, w);
  for (int p = 0; p < 3; ++p) {
    for (double& v : noise.data) v = rng.standard_normal();
    fft::ComplexPlane spectrum = fft::rfft2(noise);
    for (std::size_t k = 0; k < spectrum.data.size(); ++k) spectrum.data[k] *= filter.data[k];
    const PlaneD t = fft::irfft2(spectrum, h, w);
    const double sigma = population_std(t.data.begin(), t.data.end());
    for (std::size_t k = 0; k < t.data.size(); ++k) {
      // A single sample has no spread: t/σ is ±infinity and the value ±1.
      const double v = sigma > 0.0 ? std::tanh(t.data[k] / sigma) : double((t.data[k] > 0) - (t.data[k] < 0));
      texture.data[k * 3 + p] = static_cast<float>(v);
    }
  }
  return texture;
}

JointTexture joint_texture(const std::vector<std::string>& std_methods, const std::string& target, int height,
                           int width, const EpsMap& eps_map) {
  require_size(height, width);
  std::vector<Image> textures;
  for (const std::string& method : stages::standard("image")) {
    if (std::find(std_methods.begin(), std_methods.end(), method) == std_methods.end()) continue;
    stages::Band band{};
    for (const auto& [id, b] : stages::standard_image_bands())
      if (id == method) band = b;
    Generator rng(seed_from(seed_text(method, target)));
    textures.push_back(target_texture(rng, height, width, band));
  }
  if (textures.empty()) return {};

  std::vector<double> eps;
  for (std::size_t i = 0; i < textures.size() && i < std_methods.size(); ++i) {
    const auto found = eps_map.find(std_methods[i]);
    if (found == eps_map.end()) throw ValueError("no intensity for " + std_methods[i]);
    eps.push_back(found->second);
  }
  if (textures.size() == 1) return {std::move(textures[0]), eps[0]};

  const float e0 = static_cast<float>(eps[0]), e1 = static_cast<float>(eps[1]);
  Image mixed(height, width, 3);
  for (std::size_t k = 0; k < mixed.data.size(); ++k) {
    const float a = e0 * textures[0].data[k];
    const float b = e1 * textures[1].data[k];
    mixed.data[k] = a + b;
  }
  const auto sigma = static_cast<float>(population_std(mixed.data.begin(), mixed.data.end()));
  for (float& v : mixed.data) {
    // With no spread (a single pixel whose channels agree) the literal rule
    // gives ±infinity or 0/0; the sign of the sum keeps NaN out.
    v = sigma > 0.0f ? std::tanh(v / sigma) : float((v > 0) - (v < 0));
  }
  return {std::move(mixed), std::max(eps[0], eps[1])};
}

Plane luma(const Image& x) {
  if (x.channels != 3) throw ValueError("luma needs an RGB image");
  Plane out(x.height, x.width);
  for (std::size_t i = 0; i < out.data.size(); ++i) {
    const float* p = &x.data[i * 3];
    const float r = p[0] * LUM[0];
    const float g = p[1] * LUM[1];
    const float b = p[2] * LUM[2];
    out.data[i] = (r + g) + b;
  }
  return out;
}

Plane box7(const Plane& a) {
  constexpr int kRadius = 3;
  constexpr double kSize = 7.0;
  const int h = a.height, w = a.width;
  Plane columns(h, w), out(h, w);
  // Down the columns: one running sum per column, advanced a row at a time.
  std::vector<double> sum(static_cast<std::size_t>(w), 0.0);
  for (int d = -kRadius; d <= kRadius; ++d) {
    const float* row = a.row(reflect(d, h));
    for (int x = 0; x < w; ++x) sum[x] += row[x];
  }
  for (int y = 0; y < h; ++y) {
    if (y > 0) {
      const float* add = a.row(reflect(y + kRadius, h));
      const float* drop = a.row(reflect(y - kRadius - 1, h));
      for (int x = 0; x < w; ++x) sum[x] += double(add[x]) - double(drop[x]);
    }
    float* dst = columns.row(y);
    for (int x = 0; x < w; ++x) dst[x] = static_cast<float>(sum[x] / kSize);
  }
  // Along the rows.
  for (int y = 0; y < h; ++y) {
    const float* src = columns.row(y);
    float* dst = out.row(y);
    double s = 0.0;
    for (int d = -kRadius; d <= kRadius; ++d) s += src[reflect(d, w)];
    dst[0] = static_cast<float>(s / kSize);
    for (int x = 1; x < w; ++x) {
      s += double(src[reflect(x + kRadius, w)]) - double(src[reflect(x - kRadius - 1, w)]);
      dst[x] = static_cast<float>(s / kSize);
    }
  }
  return out;
}

Plane texture_map(const Image& x) {
  const Plane lum = luma(x);
  Plane sq(lum.height, lum.width);
  for (std::size_t i = 0; i < sq.data.size(); ++i) sq.data[i] = lum.data[i] * lum.data[i];
  const Plane mu = box7(lum);
  const Plane q = box7(sq);
  Plane mask(lum.height, lum.width);
  const float threshold = 0.05f;
  for (std::size_t i = 0; i < mask.data.size(); ++i) {
    const float var = q.data[i] - mu.data[i] * mu.data[i];
    const float sigma = std::sqrt(std::max(var, 0.0f));
    mask.data[i] = std::clamp(sigma / threshold, 0.25f, 1.0f);
  }
  return mask;
}

}  // namespace larkvane::image_shield
