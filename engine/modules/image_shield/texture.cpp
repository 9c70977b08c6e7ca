#include "modules/image_shield/texture.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "modules/errors.hpp"
#include "modules/fft/fft.hpp"
#include "modules/parallel.hpp"
#include "modules/seed/seed.hpp"
#include "modules/simd.hpp"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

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

  // The draws come first, in their order; the planes are then filtered on
  // three threads.
  std::vector<PlaneD> noise(3, PlaneD(h, w));
  for (PlaneD& plane : noise)
    for (double& v : plane.data) v = rng.standard_normal();
  std::vector<Plane> planes(3);
  parallel_for(3, [&](std::size_t p) {
    fft::ComplexPlane spectrum = fft::rfft2(noise[p]);
    for (std::size_t k = 0; k < spectrum.data.size(); ++k) spectrum.data[k] *= filter.data[k];
    const PlaneD t = fft::irfft2(spectrum, h, w);
    const double sigma = population_std(t.data.begin(), t.data.end());
    planes[p] = Plane(h, w);
    for (std::size_t k = 0; k < t.data.size(); ++k) {
      // A single sample has no spread: t/σ is ±infinity and the value ±1.
      const double v = sigma > 0.0 ? std::tanh(t.data[k] / sigma) : double((t.data[k] > 0) - (t.data[k] < 0));
      planes[p].data[k] = static_cast<float>(v);
    }
  });
  Image texture(h, w, 3);
  for (std::size_t k = 0; k < planes[0].data.size(); ++k)
    for (int p = 0; p < 3; ++p) texture.data[k * 3 + std::size_t(p)] = planes[std::size_t(p)].data[k];
  return texture;
}

JointTexture joint_texture(const std::vector<std::string>& std_methods, const std::string& target, int height,
                           int width, const EpsMap& eps_map) {
  require_size(height, width);
  // Built in catalog order, each from its own generator and on its own
  // thread; each texture is weighted by its own method's ε.
  std::vector<std::string> methods;
  std::vector<stages::Band> bands;
  std::vector<double> eps;
  for (const std::string& method : stages::standard("image")) {
    if (std::find(std_methods.begin(), std_methods.end(), method) == std_methods.end()) continue;
    const auto found = eps_map.find(method);
    if (found == eps_map.end()) throw ValueError("no intensity for " + method);
    stages::Band band{};
    for (const auto& [id, b] : stages::standard_image_bands())
      if (id == method) band = b;
    methods.push_back(method);
    bands.push_back(band);
    eps.push_back(found->second);
  }
  std::vector<Image> textures(methods.size());
  parallel_for(methods.size(), [&](std::size_t i) {
    Generator rng(seed_from(seed_text(methods[i], target)));
    textures[i] = target_texture(rng, height, width, bands[i]);
  });
  if (textures.empty()) return {};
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
  luma_of_row(x.data.data(), x.height * x.width, out.data.data());
  return out;
}

namespace {

// The 7 × 7 box means of K planes, streamed row by row. source(r, rows) writes
// row r of each plane into rows[k]; emit(y, means) receives row y of each mean.
// Down the columns a running sum per column (double precision) is advanced a
// row at a time and stored in single precision; along the rows each mean is
// the double sum of seven reflected samples, stored in single precision. The
// means multiply by the double nearest 1/7, which can differ from dividing by
// 7 only in the last bit of the double, below single precision.
// Also built for AVX2 (modules/simd.hpp).
template <int K, class Source, class Emit>
LARKVANE_AVX2_CLONES void box7_stream(int h, int w, Source source, Emit emit) {
  constexpr int kRadius = 3;
  constexpr double kSeventh = 1.0 / 7.0;
  // Rows are asked for twice (entering and leaving the window); a small cache
  // keyed by row index computes each row once. The entering and the leaving
  // row are at most 7 apart (reflection keeps distances), so with 8 slots they
  // never share one.
  constexpr int kCache = 8;
  const std::size_t n = static_cast<std::size_t>(w);
  std::vector<double> sums(K * n, 0.0), padded(K * (n + 2 * kRadius));
  std::vector<float> cache(std::size_t(kCache) * K * n), means(K * n);
  int cached_row[kCache];
  std::fill(std::begin(cached_row), std::end(cached_row), -1);
  const float* mean_rows[K];
  for (int k = 0; k < K; ++k) mean_rows[k] = means.data() + k * n;

  const auto row_planes = [&](int r) {
    const int slot = r % kCache;
    float* base = cache.data() + std::size_t(slot) * K * n;
    if (cached_row[slot] != r) {
      float* rows[K];
      for (int k = 0; k < K; ++k) rows[k] = base + k * n;
      source(r, rows);
      cached_row[slot] = r;
    }
    return base;
  };
  for (int d = -kRadius; d <= kRadius; ++d) {
    const float* base = row_planes(reflect(d, h));
    for (std::size_t i = 0; i < K * n; ++i) sums[i] += base[i];
  }
  for (int y = 0; y < h; ++y) {
    const float* add = y > 0 ? row_planes(reflect(y + kRadius, h)) : nullptr;
    const float* drop = y > 0 ? row_planes(reflect(y - kRadius - 1, h)) : nullptr;
    for (int k = 0; k < K; ++k) {
      double* sum = sums.data() + k * n;
      // The column means, rounded to single precision, held as doubles.
      double* pad = padded.data() + k * (n + 2 * kRadius);
      if (add) {
        const float* a = add + k * n;
        const float* b = drop + k * n;
        for (std::size_t x = 0; x < n; ++x) {
          double v = sum[x] + a[x];
          v -= b[x];
          sum[x] = v;
          pad[kRadius + x] = static_cast<float>(v * kSeventh);
        }
      } else {
        for (std::size_t x = 0; x < n; ++x) pad[kRadius + x] = static_cast<float>(sum[x] * kSeventh);
      }
      for (int j = 1; j <= kRadius; ++j) {
        pad[kRadius - j] = pad[kRadius + reflect(-j, w)];
        pad[kRadius + w - 1 + j] = pad[kRadius + reflect(w - 1 + j, w)];
      }
      float* mean = means.data() + k * n;
      for (std::size_t x = 0; x < n; ++x) {
        const double* p = pad + x;
        const double s7 = p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6];
        mean[x] = static_cast<float>(s7 * kSeventh);
      }
    }
    emit(y, mean_rows);
  }
}

}  // namespace

Plane box7(const Plane& a) {
  Plane out(a.height, a.width);
  box7_stream<1>(
      a.height, a.width, [&](int r, float* const* rows) { std::copy_n(a.row(r), a.width, rows[0]); },
      [&](int y, const float* const* means) { std::copy_n(means[0], a.width, out.row(y)); });
  return out;
}

void texture_map_rows(const Image& x, const std::function<void(int, const float*)>& emit) {
  if (x.channels != 3) throw ValueError("the contrast mask needs an RGB image");
  texture_map_rows(x.height, x.width, [&](int r, float* out) { luma_of_row(x.row(r), x.width, out); }, emit);
}

void texture_map_rows(int height, int width, const std::function<void(int, float*)>& luma_row,
                      const std::function<void(int, const float*)>& emit) {
  const int w = width;
  std::vector<float> mask(static_cast<std::size_t>(w));
  const float threshold = 0.05f;
  box7_stream<2>(
      height, w,
      [&](int r, float* const* rows) {
        luma_row(r, rows[0]);
        for (int i = 0; i < w; ++i) rows[1][i] = rows[0][i] * rows[0][i];
      },
      [&](int y, const float* const* means) {
        int i = 0;
#if defined(__SSE2__)
        // The same single-precision steps four samples at a time (IEEE square
        // root and division; max and min equal the scalar clamps for numbers).
        const __m128 zero = _mm_setzero_ps(), lo = _mm_set1_ps(0.25f), hi = _mm_set1_ps(1.0f),
                     t = _mm_set1_ps(threshold);
        for (; i + 4 <= w; i += 4) {
          const __m128 mu = _mm_loadu_ps(means[0] + i);
          const __m128 var = _mm_sub_ps(_mm_loadu_ps(means[1] + i), _mm_mul_ps(mu, mu));
          const __m128 sigma = _mm_sqrt_ps(_mm_max_ps(var, zero));
          _mm_storeu_ps(mask.data() + i, _mm_min_ps(_mm_max_ps(_mm_div_ps(sigma, t), lo), hi));
        }
#endif
        for (; i < w; ++i) {
          const float mu = means[0][i];
          const float var = means[1][i] - mu * mu;
          const float sigma = std::sqrt(std::max(var, 0.0f));
          mask[i] = std::clamp(sigma / threshold, 0.25f, 1.0f);
        }
        emit(y, mask.data());
      });
}

Plane texture_map(const Image& x) {
  Plane mask(x.height, x.width);
  texture_map_rows(x, [&](int y, const float* row) { std::copy_n(row, x.width, mask.row(y)); });
  return mask;
}

}  // namespace larkvane::image_shield
