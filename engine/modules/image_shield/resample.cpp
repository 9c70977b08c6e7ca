#include "modules/image_shield/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "modules/errors.hpp"
#include "modules/image_shield/quantise.hpp"
#include "modules/image_shield/unit_avx2.hpp"
#include "modules/parallel.hpp"
#include "modules/simd.hpp"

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

// Four doubles as one value of the compiler's vector extension: one AVX
// register, or two SSE2 registers, with IEEE arithmetic lane by lane.
using Double4 = double __attribute__((vector_size(32)));

// sum += p[0 … 3] · k; by reference, so that no vector crosses a call.
inline void add_scaled(Double4& sum, const double* p, double k) {
  Double4 v;
  std::memcpy(&v, p, sizeof v);
  sum += v * k;
}

inline void store4(double* p, const Double4& v) { std::memcpy(p, &v, sizeof v); }

// The 12 lanes of two outputs at once: a[j] = Σ_x sa_x[j]·ka[x] over na packed
// columns, b likewise, each lane summed in order. Six independent sums keep
// the adder busy. Also built for AVX2 (modules/simd.hpp).
LARKVANE_AVX2_CLONES void sum_taps_12x2(const double* sa, const double* ka, int na, const double* sb,
                                        const double* kb, int nb, double* a, double* b) {
  const Double4 zero = {0.0, 0.0, 0.0, 0.0};
  Double4 a0 = zero, a1 = zero, a2 = zero, b0 = zero, b1 = zero, b2 = zero;
  const int both = std::min(na, nb);
  int x = 0;
  for (; x < both; ++x, sa += 12, sb += 12) {
    add_scaled(a0, sa, ka[x]);
    add_scaled(a1, sa + 4, ka[x]);
    add_scaled(a2, sa + 8, ka[x]);
    add_scaled(b0, sb, kb[x]);
    add_scaled(b1, sb + 4, kb[x]);
    add_scaled(b2, sb + 8, kb[x]);
  }
  for (int xa = x; xa < na; ++xa, sa += 12) {
    add_scaled(a0, sa, ka[xa]);
    add_scaled(a1, sa + 4, ka[xa]);
    add_scaled(a2, sa + 8, ka[xa]);
  }
  for (int xb = x; xb < nb; ++xb, sb += 12) {
    add_scaled(b0, sb, kb[xb]);
    add_scaled(b1, sb + 4, kb[xb]);
    add_scaled(b2, sb + 8, kb[xb]);
  }
  store4(a, a0);
  store4(a + 4, a1);
  store4(a + 8, a2);
  store4(b, b0);
  store4(b + 4, b1);
  store4(b + 8, b2);
}

// Three interleaved channels of R rows at once. The rows are first repacked
// (as doubles) so that the 3·R samples of one column lie side by side; the 3·R
// sums are then independent lanes while each keeps Pillow's order of addition.
template <int R>
void horizontal_rgb_rows(const float* const* src, int in_width, float* const* dst, const PassWeights& w,
                         int out_width, std::vector<double>& packed) {
  constexpr int kLanes = 3 * R;
  packed.resize(std::size_t(in_width) * kLanes);
  for (int x = 0; x < in_width; ++x)
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < 3; ++c)
        packed[std::size_t(x) * kLanes + std::size_t(c) * R + r] = src[r][3 * std::size_t(x) + c];
  const auto column = [&](int xx) { return packed.data() + std::size_t(w.first[xx]) * kLanes; };
  const auto weights = [&](int xx) { return &w.k[std::size_t(xx) * w.ksize]; };
  const auto store = [&](int xx, const double* acc) {
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < 3; ++c) dst[r][3 * std::size_t(xx) + c] = static_cast<float>(acc[c * R + r]);
  };
  int xx = 0;
  if constexpr (kLanes == 12) {
    for (; xx + 2 <= out_width; xx += 2) {
      double a[kLanes], b[kLanes];
      sum_taps_12x2(column(xx), weights(xx), w.count[xx], column(xx + 1), weights(xx + 1), w.count[xx + 1], a, b);
      store(xx, a);
      store(xx + 1, b);
    }
  }
  for (; xx < out_width; ++xx) {
    const double* k = weights(xx);
    const double* s = column(xx);
    double acc[kLanes] = {};
    for (int x = 0; x < w.count[xx]; ++x) {
      const double kx = k[x];
      const double* col = s + std::size_t(x) * kLanes;
      for (int j = 0; j < kLanes; ++j) acc[j] += col[j] * kx;
    }
    store(xx, acc);
  }
}

// Float samples, interleaved channels. Horizontal pass over rows [row0, row0 + rows).
void horizontal_float(const float* in, int in_width, int channels, int row0, int rows, const PassWeights& w,
                      int out_width, float* out, std::vector<double>& packed) {
  const std::size_t in_stride = std::size_t(in_width) * channels;
  const std::size_t out_stride = std::size_t(out_width) * channels;
  int y = 0;
  if (channels == 3) {
    constexpr int kBlock = 4;
    for (; y + kBlock <= rows; y += kBlock) {
      const float* src[kBlock];
      float* dst[kBlock];
      for (int r = 0; r < kBlock; ++r) {
        src[r] = in + std::size_t(row0 + y + r) * in_stride;
        dst[r] = out + std::size_t(y + r) * out_stride;
      }
      horizontal_rgb_rows<kBlock>(src, in_width, dst, w, out_width, packed);
    }
    for (; y < rows; ++y) {
      const float* src[1] = {in + std::size_t(row0 + y) * in_stride};
      float* dst[1] = {out + std::size_t(y) * out_stride};
      horizontal_rgb_rows<1>(src, in_width, dst, w, out_width, packed);
    }
    return;
  }
  std::vector<double> acc(channels);
  for (; y < rows; ++y) {
    const float* src = in + std::size_t(row0 + y) * in_stride;
    float* dst = out + std::size_t(y) * out_stride;
    for (int xx = 0; xx < out_width; ++xx) {
      const double* k = &w.k[std::size_t(xx) * w.ksize];
      const float* s = src + std::size_t(w.first[xx]) * channels;
      std::fill(acc.begin(), acc.end(), 0.0);
      for (int x = 0; x < w.count[xx]; ++x)
        for (int c = 0; c < channels; ++c) acc[c] += s[std::size_t(x) * channels + c] * k[x];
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
  // Sixteen samples at a time, their sums held in registers over all taps.
  constexpr std::size_t kBlock = 16;
  std::size_t first = 0;
  for (; first + kBlock <= row_len; first += kBlock) {
    double sum[kBlock] = {};
    for (int t = 0; t < count; ++t) {
      const float* src = rows[t] + first;
      const double kt = k[t];
      for (std::size_t j = 0; j < kBlock; ++j) sum[j] += src[j] * kt;
    }
    for (std::size_t j = 0; j < kBlock; ++j) out[first + j] = static_cast<float>(sum[j]);
  }
  std::fill(acc + first, acc + row_len, 0.0);
  for (int t = 0; t < count; ++t) {
    const float* src = rows[t];
    const double kt = k[t];
    for (std::size_t i = first; i < row_len; ++i) acc[i] += src[i] * kt;
  }
  for (std::size_t i = first; i < row_len; ++i) out[i] = static_cast<float>(acc[i]);
}

HorizontalPassRows::HorizontalPassRows(const Image& in, int out_width, Filter filter, int window)
    : HorizontalPassRows(in, out_width, window) {
  if (pass_) {
    own_ = pass_weights(in.width, out_width, filter);
    weights_ = &own_;
  }
}

HorizontalPassRows::HorizontalPassRows(const Image& in, const PassWeights& weights, int window)
    : HorizontalPassRows(in, int(weights.first.size()), window) {
  weights_ = &weights;
}

HorizontalPassRows::HorizontalPassRows(const Image& in, int out_width, int window)
    : in_(in),
      out_width_(out_width),
      // Whole blocks, so that a block made from a row that is a multiple of
      // kBlock lands in the ring without wrapping.
      ring_((window + 2 * kBlock - 1) / kBlock * kBlock),
      row_len_(std::size_t(out_width) * in.channels),
      pass_(out_width != in.width) {
  // Rows whose width is kept are read in place.
  if (pass_) {
    block_.resize(std::size_t(kBlock) * row_len_);
    cache_.resize(std::size_t(ring_) * row_len_);
    cached_.assign(std::size_t(ring_), -1);
  }
}

const float* HorizontalPassRows::row(int r) {
  if (!pass_) return in_.row(r);
  float* slot = cache_.data() + std::size_t(r % ring_) * row_len_;
  if (cached_[r % ring_] == r) return slot;
  const int rows = std::min(kBlock, in_.height - r);
  // Rows are mostly asked for one after another from 0, so blocks start at
  // multiples of kBlock and are made in place; others go through block_.
  const bool in_place = r % kBlock == 0;
  float* out = in_place ? slot : block_.data();
  horizontal_float(in_.data.data(), in_.width, in_.channels, r, rows, *weights_, out_width_, out, packed_);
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
  if (unit_bytes.height < 1 || unit_bytes.width < 1 || width == unit_bytes.width || height == unit_bytes.height ||
      unit_bytes.channels != 3)
    throw std::invalid_argument("resize_unit needs an RGB image and both sides to change");
  return reduce_unit(unit_bytes, pass_weights(unit_bytes.width, width, filter),
                     pass_weights(unit_bytes.height, height, filter));
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LARKVANE_UNIT_AVX2 1

constexpr int kUnitRows = 8;
// Doubles per packed pixel: channel c of row r at 8·c + r.
constexpr int kPackedPixel = 3 * kUnitRows;

// Eight rows of an 8-bit RGB frame as byte / 255 in single precision (the
// quotients unit_values() holds), held as doubles and packed for the
// horizontal pass: the 24 samples of pixel x at packed[24·x + 8·c + r]. The
// bytes of four pixels of the eight rows are transposed so that each (pixel,
// channel) holds its eight rows side by side.
__attribute__((target("avx2,fma"))) void pack_unit_rows_avx2(const std::uint8_t* const* rows, int width,
                                                             double* packed) {
  // Rows r and r + 4 in the two halves of a register, so that each
  // unpacking step serves both halves of the block.
  const auto load = [&](int r, std::size_t at) __attribute__((target("avx2,fma"))) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(rows[r + 4] + at),
                               reinterpret_cast<const __m128i*>(rows[r] + at));
  };
  // The bytes of entry i of a group of four (rows 0 to 3 in the low half, 4 to
  // 7 in the high half) as 32-bit integers in row order.
  const auto entry = [&](__m256i group, int i) __attribute__((target("avx2,fma"))) {
    const char z = char(0x80);
    const char b = char(4 * i);
    const __m256i spread = _mm256_setr_epi8(b, z, z, z, char(b + 1), z, z, z, char(b + 2), z, z, z, char(b + 3), z, z,
                                            z, b, z, z, z, char(b + 1), z, z, z, char(b + 2), z, z, z, char(b + 3), z,
                                            z, z);
    return _mm256_shuffle_epi8(group, spread);
  };
  int x = 0;
  // Sixteen bytes are read from each row for four pixels (twelve bytes).
  for (; x + 6 <= width; x += 4) {
    const std::size_t at = 3 * std::size_t(x);
    const __m256i r0 = load(0, at), r1 = load(1, at), r2 = load(2, at), r3 = load(3, at);
    const __m256i ab = _mm256_unpacklo_epi8(r0, r1), cd = _mm256_unpacklo_epi8(r2, r3);
    const __m256i ab_hi = _mm256_unpackhi_epi8(r0, r1), cd_hi = _mm256_unpackhi_epi8(r2, r3);
    // Four rows of the (pixel, channel) entries 0–3, 4–7 and 8–11.
    const __m256i groups[3] = {_mm256_unpacklo_epi16(ab, cd), _mm256_unpackhi_epi16(ab, cd),
                               _mm256_unpacklo_epi16(ab_hi, cd_hi)};
    double* out = packed + kPackedPixel * std::size_t(x);
    for (int g = 0; g < 3; ++g)
      for (int i = 0; i < 4; ++i, out += kUnitRows) {
        const __m256 unit = unit_of_bytes32(entry(groups[g], i));
        _mm256_storeu_pd(out, _mm256_cvtps_pd(_mm256_castps256_ps128(unit)));
        _mm256_storeu_pd(out + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(unit, 1)));
      }
  }
  const float* unit = unit_values().data();
  for (; x < width; ++x)
    for (int ch = 0; ch < 3; ++ch)
      for (int r = 0; r < kUnitRows; ++r)
        packed[kPackedPixel * std::size_t(x) + kUnitRows * std::size_t(ch) + std::size_t(r)] =
            unit[rows[r][3 * std::size_t(x) + ch]];
}

// sums += packed pixel x · k[x] for the `taps` pixels from `pixel`, each of
// the 24 lanes adding tap after tap.
__attribute__((target("avx2"), always_inline)) inline void add_window_avx2(const double* pixel, const double* k,
                                                                            int taps, __m256d* sums) {
  for (int t = 0; t < taps; ++t, pixel += kPackedPixel) {
    const __m256d kt = _mm256_broadcast_sd(k + t);
    for (int q = 0; q < kPackedPixel / 4; ++q)
      sums[q] = _mm256_add_pd(sums[q], _mm256_mul_pd(_mm256_loadu_pd(pixel + 4 * q), kt));
  }
}

// The horizontal pass of eight packed rows, each lane adding tap after tap as
// Pillow does; results rounded to single precision. Windows that fit are
// summed over `taps` pixels, the longest window's count: a window's weights past
// its count are zeros (PassWeights keeps them), and adding a product 0 · x of
// a finite sample leaves a sum unchanged, as a sum that starts at +0 and
// adds products is never −0. The windows at the right edge keep their count.
// Two neighbouring outputs are summed together over the pixels their windows
// share, so that each pixel is loaded once for both.
__attribute__((target("avx2"))) void horizontal_packed_avx2(const double* packed, int in_width, const PassWeights& w,
                                                            int taps, float* const* out) {
  constexpr int kSums = kPackedPixel / 4;
  const int n_out = int(w.first.size());
  const auto emit = [&](int xx, const __m256d* sums) __attribute__((target("avx2"))) {
    alignas(16) float lanes[kPackedPixel];
    for (int q = 0; q < kSums; ++q) _mm_store_ps(lanes + 4 * q, _mm256_cvtpd_ps(sums[q]));
    for (int r = 0; r < kUnitRows; ++r)
      for (int ch = 0; ch < 3; ++ch) out[r][3 * std::size_t(xx) + ch] = lanes[kUnitRows * ch + r];
  };
  // Outputs xx and xx + 1 at once: the six (output, channel) sums of each row
  // are taken out of their row lanes by transposing.
  const auto emit_pair = [&](int xx, const __m256d* a, const __m256d* b) __attribute__((target("avx2"))) {
    for (int half = 0; half < 2; ++half) {
      __m128 e0 = _mm256_cvtpd_ps(a[half]), e1 = _mm256_cvtpd_ps(a[2 + half]), e2 = _mm256_cvtpd_ps(a[4 + half]);
      __m128 e3 = _mm256_cvtpd_ps(b[half]);
      const __m128 e4 = _mm256_cvtpd_ps(b[2 + half]), e5 = _mm256_cvtpd_ps(b[4 + half]);
      _MM_TRANSPOSE4_PS(e0, e1, e2, e3);
      const __m128 lo = _mm_unpacklo_ps(e4, e5), hi = _mm_unpackhi_ps(e4, e5);
      float* const* rows = out + 4 * half;
      const std::size_t at = 3 * std::size_t(xx);
      _mm_storeu_ps(rows[0] + at, e0);
      _mm_storel_pi(reinterpret_cast<__m64*>(rows[0] + at + 4), lo);
      _mm_storeu_ps(rows[1] + at, e1);
      _mm_storeh_pi(reinterpret_cast<__m64*>(rows[1] + at + 4), lo);
      _mm_storeu_ps(rows[2] + at, e2);
      _mm_storel_pi(reinterpret_cast<__m64*>(rows[2] + at + 4), hi);
      _mm_storeu_ps(rows[3] + at, e3);
      _mm_storeh_pi(reinterpret_cast<__m64*>(rows[3] + at + 4), hi);
    }
  };
  const auto weights = [&](int xx) { return &w.k[std::size_t(xx) * w.ksize]; };
  const auto pixel = [&](int x) { return packed + kPackedPixel * std::size_t(x); };
  const auto single = [&](int xx, __m256d* sums) __attribute__((target("avx2"))) {
    for (int q = 0; q < kSums; ++q) sums[q] = _mm256_setzero_pd();
    const int first = w.first[xx], count = first + taps <= in_width ? taps : w.count[xx];
    add_window_avx2(pixel(first), weights(xx), count, sums);
  };
  int xx = 0;
  for (; xx + 2 <= n_out; xx += 2) {
    __m256d a[kSums], b[kSums];
    const int fa = w.first[xx], shift = w.first[xx + 1] - fa;
    if (shift < 0 || shift >= taps || fa + shift + taps > in_width) {
      single(xx, a);
      single(xx + 1, b);
    } else {
      for (int q = 0; q < kSums; ++q) a[q] = b[q] = _mm256_setzero_pd();
      const double* ka = weights(xx);
      const double* kb = weights(xx + 1) - shift;
      const double* p = pixel(fa);
      add_window_avx2(p, ka, shift, a);
      for (int t = shift; t < taps; ++t) {
        const __m256d kta = _mm256_broadcast_sd(ka + t), ktb = _mm256_broadcast_sd(kb + t);
        const double* col = p + kPackedPixel * std::size_t(t);
        for (int q = 0; q < kSums; ++q) {
          __m256d v = _mm256_loadu_pd(col + 4 * q);
          // Loaded once for both outputs: the compiler would read it from
          // memory twice, and the loads are what limits this loop.
          __asm__("" : "+x"(v));
          a[q] = _mm256_add_pd(a[q], _mm256_mul_pd(v, kta));
          b[q] = _mm256_add_pd(b[q], _mm256_mul_pd(v, ktb));
        }
      }
      add_window_avx2(p + kPackedPixel * std::size_t(taps), kb + taps, shift, b);
    }
    emit_pair(xx, a, b);
  }
  for (; xx < n_out; ++xx) {
    __m256d a[kSums];
    single(xx, a);
    emit(xx, a);
  }
}

// One output row of the vertical pass: out[j] = Σ_t rows[t][j]·k[t] in order,
// in double precision, rounded to single.
__attribute__((target("avx2"))) void vertical_rows_avx2(const float* const* rows, int count, const double* k,
                                                        std::size_t n, float* out) {
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256d sum[4];
    for (int q = 0; q < 4; ++q) sum[q] = _mm256_setzero_pd();
    for (int t = 0; t < count; ++t) {
      const __m256d kt = _mm256_broadcast_sd(k + t);
      const float* src = rows[t] + j;
      for (int q = 0; q < 4; ++q)
        sum[q] = _mm256_add_pd(sum[q], _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(src + 4 * q)), kt));
    }
    for (int q = 0; q < 4; ++q) _mm_storeu_ps(out + j + 4 * q, _mm256_cvtpd_ps(sum[q]));
  }
  for (; j < n; ++j) {
    double sum = 0.0;
    for (int t = 0; t < count; ++t) sum += rows[t][j] * k[t];
    out[j] = static_cast<float>(sum);
  }
}

// Two neighbouring output rows of the vertical pass at once, for windows that
// move down (b_from >= 0 and b_from + b_count >= a_count): rows[t] is input
// row t of the union of the windows, output a reads rows 0 … a_count − 1 with
// weights ka, output b rows b_from … b_from + b_count − 1 with kb. Each input
// sample is loaded and widened once for both; each output still adds its
// taps in order.
__attribute__((target("avx2"))) void vertical_row_pair_avx2(const float* const* rows, int a_count, const double* ka,
                                                            int b_from, int b_count, const double* kb, std::size_t n,
                                                            float* out_a, float* out_b) {
  const int b_end = b_from + b_count;
  const int shared_from = std::min(b_from, a_count);
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256d a[4], b[4];
    for (int q = 0; q < 4; ++q) a[q] = b[q] = _mm256_setzero_pd();
    int t = 0;
    for (; t < shared_from; ++t) {
      const __m256d kt = _mm256_broadcast_sd(ka + t);
      for (int q = 0; q < 4; ++q)
        a[q] = _mm256_add_pd(a[q], _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(rows[t] + j + 4 * q)), kt));
    }
    for (; t < a_count; ++t) {
      const __m256d kta = _mm256_broadcast_sd(ka + t), ktb = _mm256_broadcast_sd(kb + (t - b_from));
      for (int q = 0; q < 4; ++q) {
        const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(rows[t] + j + 4 * q));
        a[q] = _mm256_add_pd(a[q], _mm256_mul_pd(v, kta));
        b[q] = _mm256_add_pd(b[q], _mm256_mul_pd(v, ktb));
      }
    }
    for (t = std::max(t, b_from); t < b_end; ++t) {
      const __m256d kt = _mm256_broadcast_sd(kb + (t - b_from));
      for (int q = 0; q < 4; ++q)
        b[q] = _mm256_add_pd(b[q], _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(rows[t] + j + 4 * q)), kt));
    }
    for (int q = 0; q < 4; ++q) {
      _mm_storeu_ps(out_a + j + 4 * q, _mm256_cvtpd_ps(a[q]));
      _mm_storeu_ps(out_b + j + 4 * q, _mm256_cvtpd_ps(b[q]));
    }
  }
  for (; j < n; ++j) {
    double sum_a = 0.0, sum_b = 0.0;
    for (int t = 0; t < a_count; ++t) sum_a += rows[t][j] * ka[t];
    for (int t = b_from; t < b_end; ++t) sum_b += rows[t][j] * kb[t - b_from];
    out_a[j] = static_cast<float>(sum_a);
    out_b[j] = static_cast<float>(sum_b);
  }
}
#endif

}  // namespace

Image reduce_unit(const Image8& unit_bytes, const PassWeights& across, const PassWeights& down) {
  const int out_width = int(across.first.size()), out_height = int(down.first.size());
#ifdef LARKVANE_UNIT_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (!avx2)
#endif
  {
    Image unit(unit_bytes.height, unit_bytes.width, 3);
    for (std::size_t i = 0; i < unit.data.size(); ++i) unit.data[i] = unit_values()[unit_bytes.data[i]];
    HorizontalPassRows wide(unit, across, widest(down));
    return resize_streamed(wide, down, out_width, out_height, 3);
  }
#ifdef LARKVANE_UNIT_AVX2
  const int height = unit_bytes.height;
  const std::size_t out_len = std::size_t(out_width) * 3;
  // Output rows are made two at a time. Blocks of kUnitRows rows of the
  // horizontal pass are kept in a ring of whole blocks that holds every row
  // that two neighbouring vertical windows read.
  int span = widest(down);
  for (int yy = 0; yy + 1 < out_height; ++yy)
    span = std::max(span, down.first[yy + 1] + down.count[yy + 1] - down.first[yy]);
  const int ring = (span + 2 * kUnitRows - 1) / kUnitRows * kUnitRows;
  std::vector<double> packed(std::size_t(unit_bytes.width) * kPackedPixel);
  const int across_taps = widest(across);
  // Rows a multiple of 2 KiB apart would fall into a few sets of the
  // first-level cache and evict one another while a window is summed; one
  // line more keeps them apart.
  const std::size_t passed_stride = out_len + 16;
  std::vector<float> passed(std::size_t(ring) * passed_stride);
  std::vector<int> held(std::size_t(ring), -1);
  const auto passed_row = [&](int r) { return passed.data() + std::size_t(r % ring) * passed_stride; };
  const auto make_block = [&](int first) {
    const std::uint8_t* in[kUnitRows];
    float* out[kUnitRows];
    for (int i = 0; i < kUnitRows; ++i) {
      // Past the last row the block repeats it; those rows are never read.
      in[i] = unit_bytes.row(std::min(first + i, height - 1));
      out[i] = passed_row(first + i);
      held[std::size_t((first + i) % ring)] = first + i;
    }
    pack_unit_rows_avx2(in, unit_bytes.width, packed.data());
    horizontal_packed_avx2(packed.data(), unit_bytes.width, across, across_taps, out);
  };

  Image result;
  result.height = out_height;
  result.width = out_width;
  result.channels = 3;
  result.data.resize(std::size_t(out_height) * out_len);
  std::vector<const float*> taps(static_cast<std::size_t>(span));
  // The rows [first, end) of the horizontal pass, made where not held.
  const auto gather = [&](int first, int end) {
    for (int r = first; r < end; ++r) {
      if (held[std::size_t(r % ring)] != r) make_block(r - r % kUnitRows);
      taps[std::size_t(r - first)] = passed_row(r);
    }
  };
  const auto weights = [&](int yy) { return &down.k[std::size_t(yy) * down.ksize]; };
  int yy = 0;
  for (; yy + 1 < out_height; yy += 2) {
    const int first = down.first[yy], b_from = down.first[yy + 1] - first;
    const int a_count = down.count[yy], b_end = b_from + down.count[yy + 1];
    if (b_from < 0 || b_end < a_count) break;
    gather(first, first + b_end);
    vertical_row_pair_avx2(taps.data(), a_count, weights(yy), b_from, down.count[yy + 1], weights(yy + 1), out_len,
                           result.row(yy), result.row(yy + 1));
  }
  for (; yy < out_height; ++yy) {
    gather(down.first[yy], down.first[yy] + down.count[yy]);
    vertical_rows_avx2(taps.data(), down.count[yy], weights(yy), out_len, result.row(yy));
  }
  return result;
#endif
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
