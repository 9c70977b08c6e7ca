#include "modules/image_shield/frame_rows.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "modules/image_shield/quantise.hpp"
#include "modules/image_shield/texture.hpp"
#include "modules/image_shield/unit_avx2.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LARKVANE_FRAME_ROWS_AVX2 1
#endif

namespace larkvane::image_shield {

ChangeWidening change_widening(const PassWeights& across, int in_width) {
  ChangeWidening p;
  const int out_width = int(across.first.size());
  p.in_len = 3 * in_width;
  p.out_len = 3 * out_width;
  const std::size_t n = std::size_t(p.out_len);
  p.from.resize(n);
  p.k0.resize(n);
  p.k1.resize(n);
  p.group_lanes.resize(n);
  for (int xx = 0; xx < out_width; ++xx) {
    const int count = across.count[std::size_t(xx)];
    if (count < 1 || count > 2) throw std::logic_error("bilinear window wider than two pixels");
    const double* k = &across.k[std::size_t(xx) * std::size_t(across.ksize)];
    for (int c = 0; c < 3; ++c) {
      const std::size_t j = 3 * std::size_t(xx) + std::size_t(c);
      p.from[j] = 3 * across.first[std::size_t(xx)] + c;
      p.k0[j] = k[0];
      p.k1[j] = count == 2 ? k[1] : 0.0;
    }
  }
  // A group of eight outputs is made from two loads of eight inputs, at its
  // base and one pixel on, permuted into place: its inputs must lie within
  // eight samples and the loads within the row.
  p.group_base.resize(n / 8);
  for (std::size_t g = 0; g < n / 8; ++g) {
    const auto first = p.from.begin() + std::ptrdiff_t(8 * g);
    const auto [lo, hi] = std::minmax_element(first, first + 8);
    const bool fits = *hi - *lo < 8 && *lo + 3 + 8 <= p.in_len;
    p.group_base[g] = fits ? *lo : -1;
    for (std::size_t l = 0; l < 8; ++l) p.group_lanes[8 * g + l] = p.from[8 * g + l] - *lo;
  }
  return p;
}

#ifndef LARKVANE_FRAME_ROWS_AVX2

bool frame_rows_avx2() { return false; }

void unit_row_avx2(const std::uint8_t*, std::size_t, float*) {
  throw std::logic_error("AVX2 frame rows on a processor without AVX2");
}

BasicImage<std::uint8_t> cloak_rows_avx2(const BasicImage<std::uint8_t>&, float, const Image&, const ChangeWidening&,
                                         const PassWeights&) {
  throw std::logic_error("AVX2 frame rows on a processor without AVX2");
}

#else

bool frame_rows_avx2() {
  static const bool present = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return present;
}

namespace {

#define LARKVANE_AVX2 __attribute__((target("avx2,fma")))

constexpr int kRadius = 3;
constexpr double kSeventh = 1.0 / 7.0;
constexpr float kContrast = 0.05f;  // the luma deviation at which the mask reaches 1

LARKVANE_AVX2 inline __m256 unit8(const std::uint8_t* p) {
  return unit8_of(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

LARKVANE_AVX2 void unit_row(const std::uint8_t* bytes, std::size_t n, float* out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, unit8(bytes + i));
  for (; i < n; ++i) out[i] = unit_values()[bytes[i]];
}

// The luma of eight pixels from their 24 unit samples a, b, c, as luma_of()
// makes it: the samples are blended and permuted into red, green and blue.
LARKVANE_AVX2 inline __m256 luma8(__m256 a, __m256 b, __m256 c) {
  const __m256i red = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i green = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i blue = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  const __m256 r = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24), red);
  const __m256 g = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49), green);
  const __m256 bl = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92), blue);
  const __m256 rg = _mm256_add_ps(_mm256_mul_ps(r, _mm256_set1_ps(LUM[0])), _mm256_mul_ps(g, _mm256_set1_ps(LUM[1])));
  return _mm256_add_ps(rg, _mm256_mul_ps(bl, _mm256_set1_ps(LUM[2])));
}

// The rounding of a double to single precision and back, written with
// intrinsics: the compiler's own vectorising of a float rounding between
// doubles has been seen to leave the rounding out.
LARKVANE_AVX2 inline __m256d as_float(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

LARKVANE_AVX2 inline double as_float(double v) {
  const __m128 f = _mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(v));
  return _mm_cvtsd_f64(_mm_cvtss_sd(_mm_setzero_pd(), f));
}

// a + b and a − b, computed by the fused multiply-add units as a · 1 ± b:
// the product by 1 is exact, so the one rounding is that of the sum. This
// moves additions off the ports that also convert between precisions. The
// 1 is hidden from the compiler, which would fold it back into an addition.
LARKVANE_AVX2 inline __m256d one4() {
  __m256d one = _mm256_set1_pd(1.0);
  __asm__("" : "+x"(one));
  return one;
}
LARKVANE_AVX2 inline __m256d add_fma(__m256d a, __m256d b, __m256d one) { return _mm256_fmadd_pd(a, one, b); }
LARKVANE_AVX2 inline __m256d sub_fma(__m256d a, __m256d b, __m256d one) { return _mm256_fnmadd_pd(b, one, a); }

// v rounded to single precision (to nearest, ties to even) and kept as a
// double, on the multiply-add units rather than the conversion ports: for
// 2^e <= v < 2^(e+1), c = 1.5 * 2^(e+29) puts v + c where a double's last
// place is 2^(e-23), single precision's last place at 2^e, so the addition
// rounds v as the conversion would and taking c away again is exact. For
// the column means, which are 0 or normal in single precision.
LARKVANE_AVX2 inline __m256d round_to_float(__m256d v, __m256d one) {
  const __m256d power = _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7ff0000000000000)));
  const __m256d c = _mm256_mul_pd(power, _mm256_set1_pd(0x1.8p29));
  return sub_fma(add_fma(v, c, one), c, one);
}

// One sample of the generic finish_row() and to_byte(), for the samples past
// the last whole vector of a row.
std::uint8_t finish_sample(float change, float bound, float unit) {
  float v = change < -bound ? -bound : change;
  v = bound < v ? bound : v;
  v = unit + v;
  v = v < 0.0f ? 0.0f : v;
  return to_byte(1.0f < v ? 1.0f : v);
}

float mask_of_variance(float var) {
  const float sigma = std::sqrt(std::max(var, 0.0f));
  return std::clamp(sigma / kContrast, 0.25f, 1.0f);
}

float mask_of(float mu, float square) { return mask_of_variance(square - mu * mu); }

// The mask is a rising function of the variance (square root, division and
// clamps all round monotonically), so it is 0.25 up to some variance and 1
// from another: `flat` is the largest variance whose mask is 0.25, `steep`
// the smallest whose mask is 1. Between them it is computed.
struct MaskLimits {
  float flat, steep;
};

// The float at or below `hi` where pred turns true, by bisection over the
// ordered bit patterns of positive floats: the smallest float v in (lo, hi]
// with pred(v), pred(lo) being false and pred(hi) true.
template <class Pred>
float first_float(float lo, float hi, Pred pred) {
  std::uint32_t a = std::bit_cast<std::uint32_t>(lo), b = std::bit_cast<std::uint32_t>(hi);
  while (b - a > 1) {
    const std::uint32_t mid = a + (b - a) / 2;
    (pred(std::bit_cast<float>(mid)) ? b : a) = mid;
  }
  return std::bit_cast<float>(b);
}

const MaskLimits& mask_limits() {
  static const MaskLimits limits = [] {
    const float steep = first_float(0.0f, 1.0f, [](float v) { return mask_of_variance(v) == 1.0f; });
    const float above = first_float(0.0f, 1.0f, [](float v) { return mask_of_variance(v) > 0.25f; });
    return MaskLimits{std::nextafter(above, 0.0f), steep};
  }();
  return limits;
}

// The rows of one frame's cloak, in order. Each frame row is read twice: as
// luma for the mask when it enters the 7-row window, three rows ahead, and
// as unit samples when it is finished; its unit samples are made once and
// kept until then.
// The loops read sizes and table pointers from locals: the vector stores may
// alias anything, members included, which the loops would otherwise read
// again after every store.
class CloakRows {
 public:
  CloakRows(const BasicImage<std::uint8_t>& x, float eps, const Image& change, const ChangeWidening& across,
            const PassWeights& down)
      : x_(x),
        eps_(eps),
        change_(change),
        across_(across),
        down_(down),
        w_(std::size_t(x.width)),
        row_len_(x.row_stride()),
        units_(kUnitSlots * row_len_),
        luma_(kLumaSlots * 2 * w_),
        sums_(2 * w_, 0.0),
        padded_(2 * (w_ + 2 * kRadius)),
        wide_(2 * std::size_t(across.out_len)),
        bound_(w_),
        out_(row_len_) {
    std::fill(std::begin(unit_rows_), std::end(unit_rows_), -1);
    std::fill(std::begin(luma_rows_), std::end(luma_rows_), -1);
  }

  LARKVANE_AVX2 BasicImage<std::uint8_t> run() {
    BasicImage<std::uint8_t> y;
    y.height = x_.height;
    y.width = x_.width;
    y.channels = 3;
    // Rows are appended as they are finished, so the frame is written once.
    y.data.reserve(x_.data.size());
    for (int r = 0; r < x_.height; ++r) {
      if (r == 0)
        first_sums();
      else
        advance(r);
      finish_row(r);
      y.data.insert(y.data.end(), out_.begin(), out_.end());
    }
    return y;
  }

 private:
  // Rows enter the window in rising order (the reflected rows at the top are
  // rows 0 to 3), so a row's units are still held three rows later, when it
  // is finished; the entering and leaving rows are at most 7 apart.
  static constexpr int kUnitSlots = 4;
  static constexpr int kLumaSlots = 8;

  double* pad(int k) { return padded_.data() + std::size_t(k) * (w_ + 2 * kRadius) + kRadius; }

  // The luma of frame row r and its square (w each). Held in single
  // precision: the eight rows held would not fit in the cache as doubles.
  LARKVANE_AVX2 const float* luma(int r) {
    float* planes = luma_.data() + std::size_t(r % kLumaSlots) * 2 * w_;
    if (luma_rows_[r % kLumaSlots] == r) return planes;
    float* units = units_.data() + std::size_t(r % kUnitSlots) * row_len_;
    const std::uint8_t* bytes = x_.row(r);
    const std::size_t n = w_;
    float* lum = planes;
    float* square = planes + n;
    std::size_t i = 0;
    // The unit samples are kept for the row's finish and go on to its luma
    // without being read back.
    for (; i + 8 <= n; i += 8) {
      const __m256 a = unit8(bytes + 3 * i), b = unit8(bytes + 3 * i + 8), c = unit8(bytes + 3 * i + 16);
      _mm256_storeu_ps(units + 3 * i, a);
      _mm256_storeu_ps(units + 3 * i + 8, b);
      _mm256_storeu_ps(units + 3 * i + 16, c);
      const __m256 l = luma8(a, b, c);
      _mm256_storeu_ps(lum + i, l);
      _mm256_storeu_ps(square + i, _mm256_mul_ps(l, l));
    }
    unit_row(bytes + 3 * i, 3 * (n - i), units + 3 * i);
    unit_rows_[r % kUnitSlots] = r;
    for (; i < n; ++i) {
      const float l = luma_of(units + 3 * i);
      lum[i] = l;
      square[i] = l * l;
    }
    luma_rows_[r % kLumaSlots] = r;
    return planes;
  }

  const float* units(int r) const {
    if (unit_rows_[r % kUnitSlots] != r) throw std::logic_error("frame row finished after its units were dropped");
    return units_.data() + std::size_t(r % kUnitSlots) * row_len_;
  }

  // The column means of the sums, rounded to single precision and held as
  // doubles.
  LARKVANE_AVX2 void column_means() {
    const __m256d seventh = _mm256_set1_pd(kSeventh);
    for (int k = 0; k < 2; ++k) {
      const double* sum = sums_.data() + std::size_t(k) * w_;
      double* p = pad(k);
      std::size_t i = 0;
      for (; i + 4 <= w_; i += 4) _mm256_storeu_pd(p + i, as_float(_mm256_mul_pd(_mm256_loadu_pd(sum + i), seventh)));
      for (; i < w_; ++i) p[i] = as_float(sum[i] * kSeventh);
    }
  }

  // Row 0's column sums over the reflected rows −3 … 3, in that order.
  LARKVANE_AVX2 void first_sums() {
    const int h = x_.height;
    for (int d = -kRadius; d <= kRadius; ++d) {
      const float* planes = luma(reflect(d, h));
      for (std::size_t i = 0; i < 2 * w_; ++i) sums_[i] += planes[i];
    }
    column_means();
  }

  // Column sums of row y from row y − 1's: the entering row added, then the
  // leaving one taken away; and their means.
  LARKVANE_AVX2 void advance(int y) {
    const int h = x_.height;
    const float* add = luma(reflect(y + kRadius, h));
    const float* drop = luma(reflect(y - kRadius - 1, h));
    const __m256d seventh = _mm256_set1_pd(kSeventh), one = one4();
    const std::size_t n = w_;
    for (int k = 0; k < 2; ++k) {
      double* __restrict sum = sums_.data() + std::size_t(k) * n;
      const float* __restrict a = add + std::size_t(k) * n;
      const float* __restrict b = drop + std::size_t(k) * n;
      double* __restrict p = pad(k);
      std::size_t i = 0;
      // Two vectors a trip: the loop's own counting is a fifth of its work.
#pragma GCC unroll 2
      for (; i + 4 <= n; i += 4) {
        __m256d v = _mm256_add_pd(_mm256_loadu_pd(sum + i), _mm256_cvtps_pd(_mm_loadu_ps(a + i)));
        v = _mm256_sub_pd(v, _mm256_cvtps_pd(_mm_loadu_ps(b + i)));
        _mm256_storeu_pd(sum + i, v);
        _mm256_storeu_pd(p + i, round_to_float(_mm256_mul_pd(v, seventh), one));
      }
      for (; i < n; ++i) {
        double v = sum[i] + a[i];
        v -= b[i];
        sum[i] = v;
        p[i] = as_float(v * kSeventh);
      }
    }
  }

  // The row means of plane k for the eight pixels from i: the seven column
  // means summed in double precision, times 1/7, in single precision. The
  // sums are exact, so their order is free and the sums of neighbouring
  // pairs are shared: the luma of 8-bit samples is zero or at least 2^-12
  // and a multiple of 2^-35, at most 1 + 2^-20, its square likewise zero or
  // at least 2^-24, a multiple of 2^-47, so a column mean is a multiple of
  // 2^-38 (luma) or 2^-50 (square) below 1 + 2^-18, and every sum of up to
  // seven of them below 8 needs at most 53 bits.
  LARKVANE_AVX2 static __m256 row_means8(const double* means, std::size_t i) {
    const double* q = means + i - kRadius;
    const __m256d one = one4();
    __m256d pairs[5];  // q[j] + q[j + 1] from j = 0, 2, 4, 6, 8
    for (int p = 0; p < 5; ++p) pairs[p] = _mm256_add_pd(_mm256_loadu_pd(q + 2 * p), _mm256_loadu_pd(q + 2 * p + 1));
    const __m256d lo = _mm256_add_pd(add_fma(pairs[0], pairs[1], one), add_fma(pairs[2], _mm256_loadu_pd(q + 6), one));
    const __m256d hi =
        _mm256_add_pd(add_fma(pairs[2], pairs[3], one), add_fma(pairs[4], _mm256_loadu_pd(q + 10), one));
    const __m256d seventh = _mm256_set1_pd(kSeventh);
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(hi, seventh)), _mm256_cvtpd_ps(_mm256_mul_pd(lo, seventh)));
  }

  // eps × the contrast mask of the row whose column means are held.
  LARKVANE_AVX2 void bounds() {
    float* bound = bound_.data();
    const __m256 eps8 = _mm256_set1_ps(eps_), zero = _mm256_setzero_ps(), lo = _mm256_set1_ps(0.25f),
                 hi = _mm256_set1_ps(1.0f), contrast = _mm256_set1_ps(kContrast);
    const MaskLimits& limits = mask_limits();
    const __m256 flat = _mm256_set1_ps(limits.flat), steep = _mm256_set1_ps(limits.steep);
    const std::size_t n = w_;
    const double* lum = pad(0);
    const double* square = pad(1);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m256 m = row_means8(lum, i);
      const __m256 var = _mm256_sub_ps(row_means8(square, i), _mm256_mul_ps(m, m));
      const __m256 at_one = _mm256_cmp_ps(var, steep, _CMP_GE_OQ);
      const __m256 saturated = _mm256_or_ps(at_one, _mm256_cmp_ps(var, flat, _CMP_LE_OQ));
      __m256 mask;
      if (_mm256_movemask_ps(saturated) == 0xff) {
        mask = _mm256_blendv_ps(lo, hi, at_one);
      } else {
        const __m256 sigma = _mm256_sqrt_ps(_mm256_max_ps(var, zero));
        mask = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(sigma, contrast), lo), hi);
      }
      _mm256_storeu_ps(bound + i, _mm256_mul_ps(eps8, mask));
    }
    for (; i < n; ++i) bound[i] = eps_ * mask_of(row_mean(0, i), row_mean(1, i));
  }

  float row_mean(int k, std::size_t i) {
    const double* r = pad(k) + i - kRadius;
    const double s7 = r[0] + r[1] + r[2] + r[3] + r[4] + r[5] + r[6];
    return static_cast<float>(s7 * kSeventh);
  }

  // Change row c widened to the frame's width, rounded to single precision
  // and held as doubles; the last two asked for are kept.
  LARKVANE_AVX2 const double* wide(int c) {
    double* out = wide_.data() + std::size_t(c % 2) * std::size_t(across_.out_len);
    if (wide_rows_[c % 2] == c) return out;
    wide_rows_[c % 2] = c;
    const float* in = change_.row(c);
    const ChangeWidening& p = across_;
    const std::size_t groups = p.group_base.size();
    const int* group_base = p.group_base.data();
    const int* group_lanes = p.group_lanes.data();
    const double* k0 = p.k0.data();
    const double* k1 = p.k1.data();
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t j = 8 * g;
      const int base = group_base[g];
      if (base < 0) {
        for (std::size_t l = j; l < j + 8; ++l) out[l] = wide_sample(in, l);
        continue;
      }
      const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group_lanes + j));
      const __m256 t0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(in + base), lanes);
      const __m256 t1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(in + base + 3), lanes);
      const __m256d s_lo =
          _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(t0)), _mm256_loadu_pd(k0 + j)),
                        _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(t1)), _mm256_loadu_pd(k1 + j)));
      const __m256d s_hi =
          _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(t0, 1)), _mm256_loadu_pd(k0 + j + 4)),
                        _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(t1, 1)), _mm256_loadu_pd(k1 + j + 4)));
      _mm256_storeu_pd(out + j, as_float(s_lo));
      _mm256_storeu_pd(out + j + 4, as_float(s_hi));
    }
    for (std::size_t l = 8 * groups; l < std::size_t(p.out_len); ++l) out[l] = wide_sample(in, l);
    return out;
  }

  // The widening's sums are its two products added, without resize()'s
  // leading 0.0 +: that can only turn a −0 into +0, and the sign of a zero
  // change is lost when it is added to a sample. A one-tap window adds a zero.
  double wide_sample(const float* in, std::size_t j) const {
    const ChangeWidening& p = across_;
    const int f = p.from[j];
    const double second = f + 3 < p.in_len ? double(in[f + 3]) : 0.0;
    return as_float(in[f] * p.k0[j] + second * p.k1[j]);
  }

  // Row y of the cloak into out_: d = the change enlarged down (the two
  // rows' products added, as in wide_sample()), clamped to ±eps·mask, added
  // to x / 255 and rounded to bytes. Eight pixels (24 samples) at a time,
  // each pixel's mask and bound spread over its three samples. The clip to
  // [0, 1] of the generic path is left to the packing: round(255 v)
  // saturated to 0 … 255 is round(255 clip(v, 0, 1)).
  LARKVANE_AVX2 void finish_row(int y) {
    const int count = down_.count[std::size_t(y)];
    if (count < 1 || count > 2) throw std::logic_error("bilinear window wider than two rows");
    const int first = down_.first[std::size_t(y)];
    const double* k = &down_.k[std::size_t(y) * std::size_t(down_.ksize)];
    const double* a = wide(first);
    const double* b = count == 2 ? wide(first + 1) : a;
    const double ka = k[0], kb = count == 2 ? k[1] : 0.0;
    const float* u = units(y);
    std::uint8_t* out = out_.data();
    // Pixels past the row's end read the reflected column means.
    for (int k2 = 0; k2 < 2; ++k2) {
      double* p = pad(k2);
      const int w = int(w_);
      for (int j = 1; j <= kRadius; ++j) {
        p[-j] = p[reflect(-j, w)];
        p[w - 1 + j] = p[reflect(w - 1 + j, w)];
      }
    }
    bounds();
    const __m256 full = _mm256_set1_ps(255.0f), sign = _mm256_set1_ps(-0.0f);
    const __m256d ka4 = _mm256_set1_pd(ka), kb4 = _mm256_set1_pd(kb), one = one4();
    const __m256i spread[3] = {_mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2), _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
                               _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)};
    const float* bound_row = bound_.data();
    const std::size_t n = w_;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m256 bound = _mm256_loadu_ps(bound_row + i);
      __m256i bytes[3];
      for (int q = 0; q < 3; ++q) {
        const std::size_t at = 3 * i + 8 * std::size_t(q);
        const __m256 bq = _mm256_permutevar8x32_ps(bound, spread[q]);
        const __m256d d_lo =
            _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(a + at), ka4), _mm256_mul_pd(_mm256_loadu_pd(b + at), kb4));
        const __m256d d_hi = add_fma(_mm256_mul_pd(_mm256_loadu_pd(a + at + 4), ka4),
                                     _mm256_mul_pd(_mm256_loadu_pd(b + at + 4), kb4), one);
        const __m256 d = _mm256_set_m128(_mm256_cvtpd_ps(d_hi), _mm256_cvtpd_ps(d_lo));
        __m256 v = _mm256_min_ps(_mm256_max_ps(d, _mm256_xor_ps(bq, sign)), bq);
        v = _mm256_add_ps(_mm256_loadu_ps(u + at), v);
        // to_byte(): v × 255 rounded to the nearest integer, ties to even.
        bytes[q] = _mm256_cvtps_epi32(_mm256_mul_ps(v, full));
      }
      // 24 values to 24 bytes, saturated. The packs work within 128-bit
      // lanes: lane 0 holds samples 0–3, 8–11, 16–19 (and 16–19 again) in
      // four-byte groups, lane 1 the groups four samples on; one permute
      // puts the groups in order.
      const __m256i words = _mm256_packus_epi32(bytes[0], bytes[1]);
      const __m256i last = _mm256_packus_epi32(bytes[2], bytes[2]);
      const __m256i packed =
          _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, last), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm256_castsi256_si128(packed));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * i + 16), _mm256_extracti128_si256(packed, 1));
    }
    for (; i < n; ++i) {
      const float bound = bound_row[i];
      for (std::size_t at = 3 * i; at < 3 * i + 3; ++at) {
        const float d = static_cast<float>(a[at] * ka + b[at] * kb);
        out[at] = finish_sample(d, bound, u[at]);
      }
    }
  }

  const BasicImage<std::uint8_t>& x_;
  float eps_;
  const Image& change_;
  const ChangeWidening& across_;
  const PassWeights& down_;
  std::size_t w_, row_len_;
  std::vector<float> units_;
  std::vector<float> luma_;
  std::vector<double> sums_, padded_, wide_;
  std::vector<float> bound_;
  std::vector<std::uint8_t> out_;
  int unit_rows_[kUnitSlots];
  int luma_rows_[kLumaSlots];
  int wide_rows_[2] = {-1, -1};
};

}  // namespace

void unit_row_avx2(const std::uint8_t* bytes, std::size_t n, float* out) { unit_row(bytes, n, out); }

BasicImage<std::uint8_t> cloak_rows_avx2(const BasicImage<std::uint8_t>& x, float eps, const Image& change,
                                         const ChangeWidening& across, const PassWeights& down) {
  return CloakRows(x, eps, change, across, down).run();
}

#endif

}  // namespace larkvane::image_shield
