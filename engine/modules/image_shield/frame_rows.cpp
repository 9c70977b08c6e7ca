#include "modules/image_shield/frame_rows.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "modules/image_shield/quantise.hpp"
#include "modules/image_shield/texture.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LARKVANE_FRAME_ROWS_AVX2 1
#endif

namespace larkvane::image_shield {

#ifndef LARKVANE_FRAME_ROWS_AVX2

bool frame_rows_avx2() { return false; }

void cloak_rows_avx2(const BasicImage<std::uint8_t>&, float, HorizontalPassRows&, const PassWeights&,
                     BasicImage<std::uint8_t>&) {
  throw std::logic_error("AVX2 frame rows on a processor without AVX2");
}

#else

bool frame_rows_avx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}

namespace {

#define LARKVANE_AVX2 __attribute__((target("avx2")))

constexpr int kRadius = 3;
constexpr double kSeventh = 1.0 / 7.0;
constexpr float kContrast = 0.05f;  // the luma deviation at which the mask reaches 1

// Eight bytes as byte / 255 in single precision, the division unit_values()
// makes: float(double(v) · (1 / 255)) is that float for every byte v (a test
// checks all 256), and the divider is far slower than this.
LARKVANE_AVX2 inline __m256 unit8(const std::uint8_t* p) {
  const __m256i ints = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  const __m256d scale = _mm256_set1_pd(1.0 / 255.0);
  const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(ints)), scale));
  const __m128 hi = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(ints, 1)), scale));
  return _mm256_set_m128(hi, lo);
}

// luma_of_row() of n pixels and its square, eight pixels at a time: the unit
// samples of eight pixels are blended and permuted into red, green and blue.
LARKVANE_AVX2 void luma_rows(const std::uint8_t* rgb, int n, float* luma, float* square) {
  const __m256 l0 = _mm256_set1_ps(LUM[0]), l1 = _mm256_set1_ps(LUM[1]), l2 = _mm256_set1_ps(LUM[2]);
  const __m256i red = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i green = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i blue = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint8_t* p = rgb + 3 * std::size_t(i);
    const __m256 a = unit8(p), b = unit8(p + 8), c = unit8(p + 16);
    const __m256 r = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24), red);
    const __m256 g = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49), green);
    const __m256 bl = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92), blue);
    const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r, l0), _mm256_mul_ps(g, l1)), _mm256_mul_ps(bl, l2));
    _mm256_storeu_ps(luma + i, y);
    _mm256_storeu_ps(square + i, _mm256_mul_ps(y, y));
  }
  luma_of_row(rgb + 3 * std::size_t(i), n - i, luma + i);
  for (; i < n; ++i) square[i] = luma[i] * luma[i];
}

// The contrast mask of an 8-bit frame, row by row, as texture_map_rows()
// makes it: the 7 × 7 box means of luma and of its square (column sums run
// in double precision, column means rounded to single, seven of them summed
// in double along the row), then clip(√max(var, 0) / 0.05, 0.25, 1).
class MaskRows {
 public:
  explicit MaskRows(const BasicImage<std::uint8_t>& x)
      : x_(x), w_(std::size_t(x.width)), sums_(2 * w_, 0.0), padded_(2 * (w_ + 2 * kRadius)), cache_(kCache * 2 * w_),
        means_(2 * w_), mask_(w_) {
    std::fill(std::begin(cached_), std::end(cached_), -1);
  }

  // The mask of row y; rows are asked for in order from 0, each once.
  LARKVANE_AVX2 const float* row(int y) {
    const int h = x_.height;
    if (y == 0) {
      for (int d = -kRadius; d <= kRadius; ++d) {
        const float* base = planes(reflect(d, h));
        for (std::size_t i = 0; i < 2 * w_; ++i) sums_[i] += base[i];
      }
      for (int k = 0; k < 2; ++k) column_means(sums_.data() + k * w_, pad(k), w_);
    } else {
      const float* add = planes(reflect(y + kRadius, h));
      const float* drop = planes(reflect(y - kRadius - 1, h));
      advance(add, drop);
    }
    for (int k = 0; k < 2; ++k) row_means(k);
    finish_mask();
    return mask_.data();
  }

 private:
  static constexpr int kCache = 8;  // entering and leaving rows are at most 7 apart

  double* pad(int k) { return padded_.data() + std::size_t(k) * (w_ + 2 * kRadius) + kRadius; }

  // Luma and its square of frame row r, each computed once.
  LARKVANE_AVX2 const float* planes(int r) {
    const int slot = r % kCache;
    float* base = cache_.data() + std::size_t(slot) * 2 * w_;
    if (cached_[slot] != r) {
      luma_rows(x_.row(r), int(w_), base, base + w_);
      cached_[slot] = r;
    }
    return base;
  }

  // The column means of the sums, rounded to single precision and held as
  // doubles. The rounding is written with intrinsics throughout: the
  // compiler's own vectorising of a float rounding between doubles has been
  // seen to leave the rounding out.
  LARKVANE_AVX2 void column_means(const double* sum, double* p, std::size_t n) {
    const __m256d seventh = _mm256_set1_pd(kSeventh);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
      _mm256_storeu_pd(p + i, _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(sum + i), seventh))));
    for (; i < n; ++i) {
      const __m128 mean = _mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(sum[i] * kSeventh));
      p[i] = _mm_cvtsd_f64(_mm_cvtss_sd(_mm_setzero_pd(), mean));
    }
  }

  // Column sums: the entering row added, then the leaving one taken away;
  // and their means.
  LARKVANE_AVX2 void advance(const float* add, const float* drop) {
    const __m256d seventh = _mm256_set1_pd(kSeventh);
    const std::size_t n = w_;
    for (int k = 0; k < 2; ++k) {
      double* __restrict sum = sums_.data() + k * n;
      const float* __restrict a = add + k * n;
      const float* __restrict b = drop + k * n;
      double* __restrict p = pad(k);
      std::size_t i = 0;
      for (; i + 4 <= n; i += 4) {
        __m256d v = _mm256_add_pd(_mm256_loadu_pd(sum + i), _mm256_cvtps_pd(_mm_loadu_ps(a + i)));
        v = _mm256_sub_pd(v, _mm256_cvtps_pd(_mm_loadu_ps(b + i)));
        _mm256_storeu_pd(sum + i, v);
        _mm256_storeu_pd(p + i, _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(v, seventh))));
      }
      for (; i < n; ++i) {
        double v = sum[i] + a[i];
        v -= b[i];
        sum[i] = v;
      }
      column_means(sum + (n & ~std::size_t(3)), p + (n & ~std::size_t(3)), n & 3);
    }
  }

  // The row means of plane k from its column means, reflected at both ends.
  LARKVANE_AVX2 void row_means(int k) {
    double* p = pad(k);
    const int w = int(w_);
    for (int j = 1; j <= kRadius; ++j) {
      p[-j] = p[reflect(-j, w)];
      p[w - 1 + j] = p[reflect(w - 1 + j, w)];
    }
    const __m256d seventh = _mm256_set1_pd(kSeventh);
    float* __restrict mean = means_.data() + k * w_;
    const double* __restrict q = p - kRadius;
    const std::size_t n = w_;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      __m256d s = _mm256_add_pd(_mm256_loadu_pd(q + i), _mm256_loadu_pd(q + i + 1));
      for (int t = 2; t < 7; ++t) s = _mm256_add_pd(s, _mm256_loadu_pd(q + i + t));
      _mm_storeu_ps(mean + i, _mm256_cvtpd_ps(_mm256_mul_pd(s, seventh)));
    }
    for (; i < n; ++i) {
      const double* r = q + i;
      const double s7 = r[0] + r[1] + r[2] + r[3] + r[4] + r[5] + r[6];
      mean[i] = static_cast<float>(s7 * kSeventh);
    }
  }

  LARKVANE_AVX2 void finish_mask() {
    const float* __restrict mu = means_.data();
    const float* __restrict sq = means_.data() + w_;
    float* __restrict mask = mask_.data();
    const std::size_t n = w_;
    const __m256 zero = _mm256_setzero_ps(), lo = _mm256_set1_ps(0.25f), hi = _mm256_set1_ps(1.0f),
                 t = _mm256_set1_ps(kContrast);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m256 m = _mm256_loadu_ps(mu + i);
      const __m256 var = _mm256_sub_ps(_mm256_loadu_ps(sq + i), _mm256_mul_ps(m, m));
      const __m256 sigma = _mm256_sqrt_ps(_mm256_max_ps(var, zero));
      _mm256_storeu_ps(mask + i, _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(sigma, t), lo), hi));
    }
    for (; i < n; ++i) {
      const float var = sq[i] - mu[i] * mu[i];
      const float sigma = std::sqrt(std::max(var, 0.0f));
      mask[i] = std::clamp(sigma / kContrast, 0.25f, 1.0f);
    }
  }

  const BasicImage<std::uint8_t>& x_;
  std::size_t w_;
  std::vector<double> sums_, padded_;
  std::vector<float> cache_, means_, mask_;
  int cached_[kCache];
};

// Rows of the horizontal pass widened to double, the last two asked for kept.
class WideRows {
 public:
  WideRows(HorizontalPassRows& across, std::size_t n) : across_(across), n_(n), rows_(2 * n) {}

  LARKVANE_AVX2 const double* row(int r) {
    double* slot = rows_.data() + std::size_t(r % 2) * n_;
    if (held_[r % 2] != r) {
      const float* in = across_.row(r);
      std::size_t i = 0;
      for (; i + 4 <= n_; i += 4) _mm256_storeu_pd(slot + i, _mm256_cvtps_pd(_mm_loadu_ps(in + i)));
      for (; i < n_; ++i) slot[i] = in[i];
      held_[r % 2] = r;
    }
    return slot;
  }

 private:
  HorizontalPassRows& across_;
  std::size_t n_;
  std::vector<double> rows_;
  int held_[2] = {-1, -1};
};

// One sample of finish_row() and to_byte(), for the samples past the last
// whole vector of a row.
float finish_sample(float change, float bound, std::uint8_t x) {
  float v = change < -bound ? -bound : change;
  v = bound < v ? bound : v;
  v = unit_values()[x] + v;
  v = v < 0.0f ? 0.0f : v;
  return 1.0f < v ? 1.0f : v;
}

// Row y of the cloak: d = the change enlarged down (Σ_t rows[t]·k[t] from 0
// in double precision, rounded to single), clamped to ±eps·mask, added to
// x / 255, clipped to [0, 1] and rounded to bytes. Eight pixels (24
// samples) at a time, each pixel's bound spread over its three samples.
LARKVANE_AVX2 void finish_row(const std::uint8_t* x, const float* mask, float eps, const double* const* rows,
                              int count, const double* k, int width, std::uint8_t* y) {
  const __m256 eps8 = _mm256_set1_ps(eps), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f),
               full = _mm256_set1_ps(255.0f), sign = _mm256_set1_ps(-0.0f);
  const __m256i spread[3] = {_mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2), _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
                             _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)};
  const __m256d k0 = _mm256_set1_pd(k[0]), k1 = _mm256_set1_pd(count > 1 ? k[1] : 0.0);
  const auto enlarged = [&](std::size_t at) LARKVANE_AVX2 {
    __m256d sum = _mm256_add_pd(_mm256_setzero_pd(), _mm256_mul_pd(_mm256_loadu_pd(rows[0] + at), k0));
    if (count > 1) sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_loadu_pd(rows[1] + at), k1));
    return _mm256_cvtpd_ps(sum);
  };
  int p = 0;
  for (; p + 8 <= width; p += 8) {
    const __m256 bound = _mm256_mul_ps(eps8, _mm256_loadu_ps(mask + p));
    __m256i bytes[3];
    for (int q = 0; q < 3; ++q) {
      const std::size_t at = 3 * std::size_t(p) + 8 * std::size_t(q);
      const __m256 b = _mm256_permutevar8x32_ps(bound, spread[q]);
      const __m256 d = _mm256_set_m128(enlarged(at + 4), enlarged(at));
      __m256 v = _mm256_min_ps(_mm256_max_ps(d, _mm256_xor_ps(b, sign)), b);
      v = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(unit8(x + at), v), zero), one);
      // to_byte(): v × 255 rounded to the nearest integer, ties to even.
      bytes[q] = _mm256_cvtps_epi32(_mm256_mul_ps(v, full));
    }
    // 24 values of 0 … 255 to 24 bytes: the packs work within 128-bit lanes.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(bytes[0], bytes[1]), 0xd8);
    const __m256i last = _mm256_permute4x64_epi64(_mm256_packus_epi32(bytes[2], bytes[2]), 0xd8);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, last), 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 3 * std::size_t(p)), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + 3 * std::size_t(p) + 16), _mm256_extracti128_si256(packed, 1));
  }
  for (; p < width; ++p) {
    const float b = eps * mask[p];
    for (int c = 0; c < 3; ++c) {
      const std::size_t at = 3 * std::size_t(p) + std::size_t(c);
      double sum = 0.0;
      sum += rows[0][at] * k[0];
      if (count > 1) sum += rows[1][at] * k[1];
      y[at] = to_byte(finish_sample(static_cast<float>(sum), b, x[at]));
    }
  }
}

}  // namespace

void cloak_rows_avx2(const BasicImage<std::uint8_t>& x, float eps, HorizontalPassRows& across,
                     const PassWeights& down, BasicImage<std::uint8_t>& y) {
  const std::size_t row_len = x.row_stride();
  MaskRows masks(x);
  WideRows wide(across, row_len);
  for (int r = 0; r < x.height; ++r) {
    const int count = down.count[std::size_t(r)];
    if (count < 1 || count > 2) throw std::logic_error("bilinear window wider than two rows");
    const double* rows[2];
    for (int t = 0; t < count; ++t) rows[t] = wide.row(down.first[std::size_t(r)] + t);
    finish_row(x.row(r), masks.row(r), eps, rows, count, &down.k[std::size_t(r) * std::size_t(down.ksize)],
               x.width, y.row(r));
  }
}

#endif

}  // namespace larkvane::image_shield
