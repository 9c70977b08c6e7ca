#include "modules/image_shield/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "modules/errors.hpp"
#include "modules/image_shield/quantise.hpp"
#include "modules/parallel.hpp"
#include "modules/simd.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace larkvane::image_shield {
namespace {

double bilinear(double x) {
  if (x < 0.0) x = -x;
  return x < 1.0 ? 1.0 - x : 0.0;
}

double bicubic(double x) {
  constexpr double a = -0.5;
  if (x < 0.0) x = -x;
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1;
  if (x < 2.0) return (((x - 5) * x + 8) * x - 4) * a;
  return 0.0;
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x = x * std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) { return (-3.0 <= x && x < 3.0) ? sinc(x) * sinc(x / 3) : 0.0; }

double support_of(Filter f) {
  switch (f) {
    case Filter::Bilinear: return 1.0;
    case Filter::Bicubic: return 2.0;
    case Filter::Lanczos: return 3.0;
  }
  return 1.0;
}

double kernel(Filter f, double x) {
  switch (f) {
    case Filter::Bilinear: return bilinear(x);
    case Filter::Bicubic: return bicubic(x);
    case Filter::Lanczos: return lanczos(x);
  }
  return 0.0;
}

// PassWeights of one pass from the input extent [in0, in1) (single precision, as
// Pillow keeps its box) of an in_size line to out_size samples.
PassWeights precompute(int in_size, float in0, float in1, int out_size, Filter filter) {
  const double scale = static_cast<double>(in1 - in0) / out_size;
  const double filterscale = std::max(scale, 1.0);
  const double support = support_of(filter) * filterscale;
  PassWeights w;
  w.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
  w.first.resize(out_size);
  w.count.resize(out_size);
  w.k.assign(std::size_t(out_size) * w.ksize, 0.0);
  const double ss = 1.0 / filterscale;
  for (int xx = 0; xx < out_size; ++xx) {
    const double center = in0 + (xx + 0.5) * scale;
    // Truncation toward zero, as a C cast rounds.
    int xmin = static_cast<int>(center - support + 0.5);
    if (xmin < 0) xmin = 0;
    int xmax = static_cast<int>(center + support + 0.5);
    if (xmax > in_size) xmax = in_size;
    xmax -= xmin;
    double* k = &w.k[std::size_t(xx) * w.ksize];
    double ww = 0.0;
    for (int x = 0; x < xmax; ++x) {
      const double v = kernel(filter, (x + xmin - center + 0.5) * ss);
      k[x] = v;
      ww += v;
    }
    for (int x = 0; x < xmax; ++x)
      if (ww != 0.0) k[x] /= ww;
    w.first[xx] = xmin;
    w.count[xx] = std::max(xmax, 0);
  }
  return w;
}

constexpr int kPrecisionBits = 32 - 8 - 2;

std::vector<std::int32_t> fixed_point(const PassWeights& w) {
  std::vector<std::int32_t> out(w.k.size());
  for (std::size_t i = 0; i < w.k.size(); ++i) {
    const double v = w.k[i] * (1 << kPrecisionBits);
    out[i] = static_cast<std::int32_t>(w.k[i] < 0 ? -0.5 + v : 0.5 + v);
  }
  return out;
}

std::uint8_t clip8(std::int32_t v) {
  const std::int32_t shifted = v >> kPrecisionBits;  // floor, as Pillow's lookup
  return static_cast<std::uint8_t>(std::clamp(shifted, 0, 255));
}

// acc[j] = Σ_x col_x[j]·k[x] for the 12 lanes of n packed columns, each lane
// summed in order (multiply, then add: no fused operations).
void sum_taps_12(const double* s, const double* k, int n, double* acc) {
#if defined(__SSE2__)
  __m128d sums[6];
  for (auto& v : sums) v = _mm_setzero_pd();
  for (int x = 0; x < n; ++x) {
    const __m128d kx = _mm_set1_pd(k[x]);
    const double* col = s + std::size_t(x) * 12;
    for (int j = 0; j < 6; ++j) sums[j] = _mm_add_pd(sums[j], _mm_mul_pd(_mm_loadu_pd(col + 2 * j), kx));
  }
  for (int j = 0; j < 6; ++j) _mm_storeu_pd(acc + 2 * j, sums[j]);
#else
  std::fill(acc, acc + 12, 0.0);
  for (int x = 0; x < n; ++x)
    for (int j = 0; j < 12; ++j) acc[j] += s[std::size_t(x) * 12 + j] * k[x];
#endif
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LARKVANE_AVX_DISPATCH 1
// The same sums four lanes at a time, for processors with AVX.
__attribute__((target("avx"))) void sum_taps_12_avx(const double* s, const double* k, int n, double* acc) {
  __m256d a = _mm256_setzero_pd(), b = _mm256_setzero_pd(), c = _mm256_setzero_pd();
  for (int x = 0; x < n; ++x) {
    const __m256d kx = _mm256_set1_pd(k[x]);
    const double* col = s + std::size_t(x) * 12;
    a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(col), kx));
    b = _mm256_add_pd(b, _mm256_mul_pd(_mm256_loadu_pd(col + 4), kx));
    c = _mm256_add_pd(c, _mm256_mul_pd(_mm256_loadu_pd(col + 8), kx));
  }
  _mm256_storeu_pd(acc, a);
  _mm256_storeu_pd(acc + 4, b);
  _mm256_storeu_pd(acc + 8, c);
}
#endif

using SumTaps = void (*)(const double*, const double*, int, double*);

SumTaps pick_sum_taps_12() {
#ifdef LARKVANE_AVX_DISPATCH
  if (__builtin_cpu_supports("avx")) return sum_taps_12_avx;
#endif
  return sum_taps_12;
}

// A sample of a float pass: a float as it is, a byte as byte / 255 in single
// precision.
double unit_sample(float v) { return v; }
double unit_sample(std::uint8_t v) { return unit_values()[v]; }

// Three interleaved channels of R rows at once. The rows are first repacked
// (as doubles) so that the 3·R samples of one column lie side by side; the 3·R
// sums are then independent lanes while each keeps Pillow's order of addition.
template <int R, class S>
void horizontal_rgb_rows(const S* const* src, int in_width, float* const* dst, const PassWeights& w,
                         int out_width, std::vector<double>& packed) {
  constexpr int kLanes = 3 * R;
  static const SumTaps sum_taps_12_best = pick_sum_taps_12();
  packed.resize(std::size_t(in_width) * kLanes);
  for (int x = 0; x < in_width; ++x)
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < 3; ++c)
        packed[std::size_t(x) * kLanes + std::size_t(c) * R + r] = unit_sample(src[r][3 * std::size_t(x) + c]);
  for (int xx = 0; xx < out_width; ++xx) {
    const double* k = &w.k[std::size_t(xx) * w.ksize];
    const double* s = packed.data() + std::size_t(w.first[xx]) * kLanes;
    const int n = w.count[xx];
    double acc[kLanes];  // every lane is set below
    if constexpr (kLanes == 12) {
      sum_taps_12_best(s, k, n, acc);
    } else {
      std::fill(acc, acc + kLanes, 0.0);
      for (int x = 0; x < n; ++x) {
        const double kx = k[x];
        const double* col = s + std::size_t(x) * kLanes;
        for (int j = 0; j < kLanes; ++j) acc[j] += col[j] * kx;
      }
    }
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < 3; ++c) dst[r][3 * std::size_t(xx) + c] = static_cast<float>(acc[c * R + r]);
  }
}

// Float samples (or bytes read as byte / 255), interleaved channels.
// Horizontal pass over rows [row0, row0 + rows).
template <class S>
void horizontal_float(const S* in, int in_width, int channels, int row0, int rows, const PassWeights& w,
                      int out_width, float* out, std::vector<double>& packed) {
  const std::size_t in_stride = std::size_t(in_width) * channels;
  const std::size_t out_stride = std::size_t(out_width) * channels;
  int y = 0;
  if (channels == 3) {
    constexpr int kBlock = 4;
    for (; y + kBlock <= rows; y += kBlock) {
      const S* src[kBlock];
      float* dst[kBlock];
      for (int r = 0; r < kBlock; ++r) {
        src[r] = in + std::size_t(row0 + y + r) * in_stride;
        dst[r] = out + std::size_t(y + r) * out_stride;
      }
      horizontal_rgb_rows<kBlock>(src, in_width, dst, w, out_width, packed);
    }
    for (; y < rows; ++y) {
      const S* src[1] = {in + std::size_t(row0 + y) * in_stride};
      float* dst[1] = {out + std::size_t(y) * out_stride};
      horizontal_rgb_rows<1>(src, in_width, dst, w, out_width, packed);
    }
    return;
  }
  std::vector<double> acc(channels);
  for (; y < rows; ++y) {
    const S* src = in + std::size_t(row0 + y) * in_stride;
    float* dst = out + std::size_t(y) * out_stride;
    for (int xx = 0; xx < out_width; ++xx) {
      const double* k = &w.k[std::size_t(xx) * w.ksize];
      const S* s = src + std::size_t(w.first[xx]) * channels;
      std::fill(acc.begin(), acc.end(), 0.0);
      for (int x = 0; x < w.count[xx]; ++x)
        for (int c = 0; c < channels; ++c) acc[c] += unit_sample(s[std::size_t(x) * channels + c]) * k[x];
      for (int c = 0; c < channels; ++c) dst[std::size_t(xx) * channels + c] = static_cast<float>(acc[c]);
    }
  }
}

void horizontal_float_pass(const float* in, int in_width, int channels, int row0, int rows, const PassWeights& w,
                           int out_width, float* out) {
  std::vector<double> packed;
  horizontal_float(in, in_width, channels, row0, rows, w, out_width, out, packed);
}

// One output row of a vertical pass over rows that start at input row row0.
void vertical_row(const float* in, std::size_t row_len, int row0, const PassWeights& w, int out_row, double* acc,
                  float* out) {
  const int count = w.count[out_row];
  const float* few[32] = {};
  std::vector<const float*> many(count > 32 ? count : 0);
  const float** rows = count > 32 ? many.data() : few;
  for (int t = 0; t < count; ++t) rows[t] = in + std::size_t(w.first[out_row] - row0 + t) * row_len;
  weighted_row_sum(rows, count, &w.k[std::size_t(out_row) * w.ksize], row_len, acc, out);
}

// Vertical pass: each output row is a weighted sum of whole input rows.
void vertical_float(const float* in, std::size_t row_len, int row0, const PassWeights& w, int out_height, float* out) {
  std::vector<double> acc(row_len);
  for (int yy = 0; yy < out_height; ++yy)
    vertical_row(in, row_len, row0, w, yy, acc.data(), out + std::size_t(yy) * row_len);
}

void horizontal_8bit(const std::uint8_t* in, int in_width, int channels, int row0, int rows, const PassWeights& w,
                     int out_width, std::uint8_t* out) {
  const auto kk = fixed_point(w);
  const std::size_t in_stride = std::size_t(in_width) * channels;
  const std::size_t out_stride = std::size_t(out_width) * channels;
  std::vector<std::int32_t> acc(channels);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* src = in + std::size_t(row0 + y) * in_stride;
    std::uint8_t* dst = out + std::size_t(y) * out_stride;
    for (int xx = 0; xx < out_width; ++xx) {
      const std::int32_t* k = &kk[std::size_t(xx) * w.ksize];
      const std::uint8_t* s = src + std::size_t(w.first[xx]) * channels;
      std::fill(acc.begin(), acc.end(), std::int32_t{1} << (kPrecisionBits - 1));
      for (int x = 0; x < w.count[xx]; ++x)
        for (int c = 0; c < channels; ++c) acc[c] += s[std::size_t(x) * channels + c] * k[x];
      for (int c = 0; c < channels; ++c) dst[std::size_t(xx) * channels + c] = clip8(acc[c]);
    }
  }
}

void vertical_8bit(const std::uint8_t* in, std::size_t row_len, int row0, const PassWeights& w, int out_height,
                   std::uint8_t* out) {
  const auto kk = fixed_point(w);
  std::vector<std::int32_t> acc(row_len);
  for (int yy = 0; yy < out_height; ++yy) {
    std::fill(acc.begin(), acc.end(), std::int32_t{1} << (kPrecisionBits - 1));
    const std::int32_t* k = &kk[std::size_t(yy) * w.ksize];
    for (int t = 0; t < w.count[yy]; ++t) {
      const std::uint8_t* src = in + std::size_t(w.first[yy] - row0 + t) * row_len;
      const std::int32_t kt = k[t];
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += src[i] * kt;
    }
    std::uint8_t* dst = out + std::size_t(yy) * row_len;
    for (std::size_t i = 0; i < row_len; ++i) dst[i] = clip8(acc[i]);
  }
}

void require_size(int width, int height) {
  if (width < 1 || height < 1) throw ValueError("resize needs a positive size");
}

// Both passes over interleaved samples of type T, from the extent
// (0, 0)–(box_w, box_h) of the input. The horizontal pass covers only the rows
// that the vertical pass reads.
template <class T, class Horizontal, class Vertical>
BasicImage<T> resample(const BasicImage<T>& in, float box_w, float box_h, int width, int height, Filter filter,
                       Horizontal horizontal, Vertical vertical) {
  require_size(width, height);
  if (in.width < 1 || in.height < 1) throw ValueError("resize needs a non-empty image");
  const int channels = in.channels;
  const bool need_h = width != in.width || box_w != static_cast<float>(width);
  const bool need_v = height != in.height || box_h != static_cast<float>(height);
  if (!need_h && !need_v) return in;

  const PassWeights wv = precompute(in.height, 0.0f, box_h, height, filter);
  const PassWeights wh = precompute(in.width, 0.0f, box_w, width, filter);

  if (!need_v) {
    BasicImage<T> out(in.height, width, channels);
    horizontal(in.data.data(), in.width, channels, 0, in.height, wh, width, out.data.data());
    return out;
  }
  if (!need_h) {
    BasicImage<T> out(height, in.width, channels);
    vertical(in.data.data(), in.row_stride(), 0, wv, height, out.data.data());
    return out;
  }
  const int first_row = wv.first[0];
  const int last_row = wv.first[height - 1] + wv.count[height - 1];
  BasicImage<T> temp(last_row - first_row, width, channels);
  horizontal(in.data.data(), in.width, channels, first_row, temp.height, wh, width, temp.data.data());
  BasicImage<T> out(height, width, channels);
  vertical(temp.data.data(), temp.row_stride(), first_row, wv, height, out.data.data());
  return out;
}

// The most input samples any output sample of a pass reads.
int widest(const PassWeights& w) { return *std::max_element(w.count.begin(), w.count.end()); }

// Both passes with the horizontal pass's rows made as the vertical pass first
// needs them, so that no intermediate image is held; the result equals
// resample()'s.
Image resize_streamed(HorizontalPassRows& wide, const PassWeights& wv, int width, int height, int channels) {
  const std::size_t row_len = std::size_t(width) * channels;
  Image out;
  out.height = height;
  out.width = width;
  out.channels = channels;
  out.data.reserve(std::size_t(height) * row_len);
  std::vector<const float*> taps(std::size_t(widest(wv)));
  std::vector<double> acc(row_len);
  std::vector<float> row(row_len);
  for (int yy = 0; yy < height; ++yy) {
    const int count = wv.count[yy];
    for (int t = 0; t < count; ++t) taps[t] = wide.row(wv.first[yy] + t);
    weighted_row_sum(taps.data(), count, &wv.k[std::size_t(yy) * wv.ksize], row_len, acc.data(), row.data());
    out.data.insert(out.data.end(), row.begin(), row.end());
  }
  return out;
}

Image resize_float_streamed(const Image& in, int width, int height, Filter filter) {
  const PassWeights wv = pass_weights(in.height, height, filter);
  HorizontalPassRows wide(in, width, filter, widest(wv));
  return resize_streamed(wide, wv, width, height, in.channels);
}

Image resize_float(const Image& image, int width, int height, Filter filter) {
  if (width != image.width && height != image.height && image.width > 0 && image.height > 0 && width > 0 &&
      height > 0)
    return resize_float_streamed(image, width, height, filter);
  return resample(image, static_cast<float>(image.width), static_cast<float>(image.height), width, height, filter,
                  horizontal_float_pass, vertical_float);
}

// The 32-bit multiplier by which Pillow divides a block sum by n: 2^32 / (256 n)
// in single precision, truncated.
std::uint32_t block_multiplier(int n) {
  const float max_int = 4294967296.0f;
  return static_cast<std::uint32_t>(max_int / static_cast<float>(std::uint32_t(256) * std::uint32_t(n)));
}

}  // namespace

PassWeights pass_weights(int n_in, int n_out, Filter filter) {
  if (n_in < 1 || n_out < 1) throw ValueError("resize needs a positive size");
  return precompute(n_in, 0.0f, static_cast<float>(n_in), n_out, filter);
}

// Summed tap by tap so that every sample keeps Pillow's order of addition.
// Also built for AVX2 (modules/simd.hpp).
LARKVANE_AVX2_CLONES void weighted_row_sum(
    const float* const* rows, int count, const double* k, std::size_t row_len, double* acc, float* out) {
  if (count == 2) {  // the common window of a bilinear enlargement
    const float* a = rows[0];
    const float* b = rows[1];
    const double k0 = k[0], k1 = k[1];
    for (std::size_t i = 0; i < row_len; ++i) {
      double s = 0.0;
      s += a[i] * k0;
      s += b[i] * k1;
      out[i] = static_cast<float>(s);
    }
    return;
  }
  std::fill(acc, acc + row_len, 0.0);
  for (int t = 0; t < count; ++t) {
    const float* src = rows[t];
    const double kt = k[t];
    for (std::size_t i = 0; i < row_len; ++i) acc[i] += src[i] * kt;
  }
  for (std::size_t i = 0; i < row_len; ++i) out[i] = static_cast<float>(acc[i]);
}

HorizontalPassRows::HorizontalPassRows(const Image& in, int out_width, Filter filter, int window)
    : HorizontalPassRows(&in, nullptr, in.height, in.width, in.channels, out_width, filter, window) {}

HorizontalPassRows::HorizontalPassRows(const Image8& unit_bytes, int out_width, Filter filter, int window)
    : HorizontalPassRows(nullptr, &unit_bytes, unit_bytes.height, unit_bytes.width, unit_bytes.channels, out_width,
                         filter, window) {}

HorizontalPassRows::HorizontalPassRows(const Image* in, const Image8* bytes, int in_height, int in_width,
                                       int channels, int out_width, Filter filter, int window)
    : in_(in),
      bytes_(bytes),
      in_height_(in_height),
      in_width_(in_width),
      channels_(channels),
      out_width_(out_width),
      // Whole blocks, so that a block made from a row that is a multiple of
      // kBlock lands in the ring without wrapping.
      ring_((window + 2 * kBlock - 1) / kBlock * kBlock),
      row_len_(std::size_t(out_width) * channels),
      pass_(out_width != in_width) {
  if (pass_) {
    weights_ = pass_weights(in_width, out_width, filter);
    block_.resize(std::size_t(kBlock) * row_len_);
  }
  // Rows of a float image whose width is kept are read in place.
  if (pass_ || !in_) {
    cache_.resize(std::size_t(ring_) * row_len_);
    cached_.assign(std::size_t(ring_), -1);
  }
}

const float* HorizontalPassRows::row(int r) {
  if (!pass_ && in_) return in_->row(r);
  float* slot = cache_.data() + std::size_t(r % ring_) * row_len_;
  if (cached_[r % ring_] == r) return slot;
  if (!pass_) {
    const std::uint8_t* src = bytes_->row(r);
    const float* unit = unit_values().data();
    for (std::size_t i = 0; i < row_len_; ++i) slot[i] = unit[src[i]];
    cached_[r % ring_] = r;
    return slot;
  }
  const int rows = std::min(kBlock, in_height_ - r);
  // Rows are mostly asked for one after another from 0, so blocks start at
  // multiples of kBlock and are made in place; others go through block_.
  const bool in_place = r % kBlock == 0;
  float* out = in_place ? slot : block_.data();
  if (in_)
    horizontal_float(in_->data.data(), in_width_, channels_, r, rows, weights_, out_width_, out, packed_);
  else
    horizontal_float(bytes_->data.data(), in_width_, channels_, r, rows, weights_, out_width_, out, packed_);
  for (int i = 0; i < rows; ++i) {
    if (!in_place)
      std::copy_n(block_.data() + std::size_t(i) * row_len_, row_len_,
                  cache_.data() + std::size_t((r + i) % ring_) * row_len_);
    cached_[(r + i) % ring_] = r + i;
  }
  return slot;
}

Plane resize(const Plane& plane, int width, int height, Filter filter) {
  Image as_image;
  as_image.height = plane.height;
  as_image.width = plane.width;
  as_image.channels = 1;
  as_image.data = plane.data;
  Image out = resize_float(as_image, width, height, filter);
  Plane result;
  result.height = out.height;
  result.width = out.width;
  result.data = std::move(out.data);
  return result;
}

Image resize_unit(const Image8& unit_bytes, int width, int height, Filter filter) {
  require_size(width, height);
  if (unit_bytes.height < 1 || unit_bytes.width < 1 || width == unit_bytes.width || height == unit_bytes.height)
    throw std::invalid_argument("resize_unit needs both sides to change");
  const PassWeights wv = pass_weights(unit_bytes.height, height, filter);
  HorizontalPassRows wide(unit_bytes, width, filter, widest(wv));
  return resize_streamed(wide, wv, width, height, unit_bytes.channels);
}

Image resize(const Image& image, int width, int height, Filter filter) {
  return resize_float(image, width, height, filter);
}

Image resize_rows(int height, int width, int channels, const FloatRows& rows, int out_width, int out_height,
                  Filter filter, int threads) {
  require_size(out_width, out_height);
  if (width < 1 || height < 1 || channels < 1) throw ValueError("resize needs a non-empty image");
  const bool need_h = out_width != width;
  const bool need_v = out_height != height;
  const PassWeights wh = need_h ? pass_weights(width, out_width, filter) : PassWeights{};
  const PassWeights wv = need_v ? pass_weights(height, out_height, filter) : PassWeights{};
  // Only the input rows that the vertical pass reads go through the horizontal one.
  const int first = need_v ? wv.first[0] : 0;
  const int end = need_v ? wv.first[out_height - 1] + wv.count[out_height - 1] : height;
  const int mid_width = need_h ? out_width : width;
  Image mid(end - first, mid_width, channels);

  constexpr int kRows = 32;
  const std::size_t in_len = std::size_t(width) * std::size_t(channels);
  parallel_for(
      std::size_t(mid.height + kRows - 1) / kRows,
      [&](std::size_t band) {
        const int r0 = first + int(band) * kRows;
        const int count = std::min(kRows, end - r0);
        if (!need_h) {
          for (int r = r0; r < r0 + count; ++r) rows(r, mid.row(r - first));
          return;
        }
        std::vector<float> in(std::size_t(count) * in_len);
        for (int i = 0; i < count; ++i) rows(r0 + i, in.data() + std::size_t(i) * in_len);
        std::vector<double> packed;
        horizontal_float(in.data(), width, channels, 0, count, wh, out_width, mid.row(r0 - first), packed);
      },
      threads);
  if (!need_v) return mid;

  Image out(out_height, mid_width, channels);
  const std::size_t row_len = mid.row_stride();
  parallel_for(
      std::size_t(out_height + kRows - 1) / kRows,
      [&](std::size_t band) {
        std::vector<double> acc(row_len);
        const int y0 = int(band) * kRows;
        for (int yy = y0; yy < std::min(out_height, y0 + kRows); ++yy)
          vertical_row(mid.data.data(), row_len, first, wv, yy, acc.data(), out.row(yy));
      },
      threads);
  return out;
}

Image8 resize(const Image8& image, int width, int height, Filter filter) {
  return resample(image, static_cast<float>(image.width), static_cast<float>(image.height), width, height, filter,
                  horizontal_8bit, vertical_8bit);
}

Image8 reduce(const Image8& image, int factor_x, int factor_y) {
  if (factor_x < 1 || factor_y < 1) throw ValueError("reduce needs positive factors");
  if (factor_x == 1 && factor_y == 1) return image;
  const int w = image.width, h = image.height, ch = image.channels;
  Image8 out((h + factor_y - 1) / factor_y, (w + factor_x - 1) / factor_x, ch);
  // Output rows are independent sums of whole numbers: any number of threads
  // gives the same bytes.
  parallel_for(std::size_t(out.height), [&](std::size_t row) {
    const int oy = int(row);
    std::vector<std::uint32_t> sum(ch);
    const int y0 = oy * factor_y, y1 = std::min(h, y0 + factor_y);
    for (int ox = 0; ox < out.width; ++ox) {
      const int x0 = ox * factor_x, x1 = std::min(w, x0 + factor_x);
      const int n = (y1 - y0) * (x1 - x0);
      std::fill(sum.begin(), sum.end(), static_cast<std::uint32_t>(n / 2));
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = image.row(y);
        for (int x = x0; x < x1; ++x)
          for (int c = 0; c < ch; ++c) sum[c] += row[std::size_t(x) * ch + c];
      }
      const std::uint32_t multiplier = block_multiplier(n);
      for (int c = 0; c < ch; ++c) out.at(oy, ox, c) = static_cast<std::uint8_t>((sum[c] * multiplier) >> 24);
    }
  });
  return out;
}

Size thumbnail_size(int width, int height, int box_width, int box_height) {
  if (width < 1 || height < 1) throw ValueError("thumbnail needs a non-empty image");
  if (box_width >= width && box_height >= height) return {width, height};
  const double aspect = double(width) / double(height);
  // The floor or the ceiling, whichever the key ranks first (the floor on a tie), at least 1.
  auto pick = [](double value, auto key) {
    const double lo = std::floor(value), hi = std::ceil(value);
    return std::max(static_cast<int>(key(hi) < key(lo) ? hi : lo), 1);
  };
  if (double(box_width) / double(box_height) >= aspect) {
    const double y = box_height;
    return {pick(y * aspect, [&](double n) { return std::fabs(aspect - n / y); }), box_height};
  }
  const double x = box_width;
  return {box_width, pick(x / aspect, [&](double n) { return n == 0 ? 0.0 : std::fabs(aspect - x / n); })};
}

Image8 thumbnail(const Image8& image, int box_width, int box_height) {
  const Size size = thumbnail_size(image.width, image.height, box_width, box_height);
  if (size.width == image.width && size.height == image.height) return image;
  constexpr double kReducingGap = 2.0;
  const int factor_x = std::max(1, static_cast<int>(double(image.width) / size.width / kReducingGap));
  const int factor_y = std::max(1, static_cast<int>(double(image.height) / size.height / kReducingGap));
  if (factor_x == 1 && factor_y == 1) return resize(image, size.width, size.height, Filter::Bicubic);
  const Image8 reduced = reduce(image, factor_x, factor_y);
  // The reduced image may hold a partial last block; the resampling covers
  // only the extent the original image maps to.
  const auto box_w = static_cast<float>(double(image.width) / factor_x);
  const auto box_h = static_cast<float>(double(image.height) / factor_y);
  return resample(reduced, box_w, box_h, size.width, size.height, Filter::Bicubic, horizontal_8bit, vertical_8bit);
}

}  // namespace larkvane::image_shield
