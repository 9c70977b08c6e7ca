#include "modules/image_shield/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "modules/errors.hpp"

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

// Weights of one pass from the input extent [in0, in1) (single precision, as
// Pillow keeps its box) of an in_size line to out_size samples.
struct Weights {
  int ksize = 0;
  std::vector<int> first;  // first input index per output sample
  std::vector<int> count;  // window length per output sample
  std::vector<double> k;   // out_size × ksize, normalised
};

Weights precompute(int in_size, float in0, float in1, int out_size, Filter filter) {
  const double scale = static_cast<double>(in1 - in0) / out_size;
  const double filterscale = std::max(scale, 1.0);
  const double support = support_of(filter) * filterscale;
  Weights w;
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

std::vector<std::int32_t> fixed_point(const Weights& w) {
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

// Float samples, interleaved channels. Horizontal pass over rows [row0, row0 + rows).
void horizontal_float(const float* in, int in_width, int channels, int row0, int rows, const Weights& w,
                      int out_width, float* out) {
  const std::size_t in_stride = std::size_t(in_width) * channels;
  const std::size_t out_stride = std::size_t(out_width) * channels;
  std::vector<double> acc(channels);
  for (int y = 0; y < rows; ++y) {
    const float* src = in + std::size_t(row0 + y) * in_stride;
    float* dst = out + std::size_t(y) * out_stride;
    for (int xx = 0; xx < out_width; ++xx) {
      const double* k = &w.k[std::size_t(xx) * w.ksize];
      const float* s = src + std::size_t(w.first[xx]) * channels;
      const int n = w.count[xx];
      if (channels == 3) {
        double a0 = 0.0, a1 = 0.0, a2 = 0.0;
        for (int x = 0; x < n; ++x) {
          a0 += s[3 * x + 0] * k[x];
          a1 += s[3 * x + 1] * k[x];
          a2 += s[3 * x + 2] * k[x];
        }
        dst[3 * xx + 0] = static_cast<float>(a0);
        dst[3 * xx + 1] = static_cast<float>(a1);
        dst[3 * xx + 2] = static_cast<float>(a2);
      } else {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int x = 0; x < n; ++x)
          for (int c = 0; c < channels; ++c) acc[c] += s[std::size_t(x) * channels + c] * k[x];
        for (int c = 0; c < channels; ++c) dst[std::size_t(xx) * channels + c] = static_cast<float>(acc[c]);
      }
    }
  }
}

// Vertical pass: each output row is a weighted sum of whole input rows, summed
// tap by tap so that every sample keeps Pillow's order of addition.
void vertical_float(const float* in, std::size_t row_len, int row0, const Weights& w, int out_height, float* out) {
  std::vector<double> acc(row_len);
  for (int yy = 0; yy < out_height; ++yy) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const double* k = &w.k[std::size_t(yy) * w.ksize];
    for (int t = 0; t < w.count[yy]; ++t) {
      const float* src = in + std::size_t(w.first[yy] - row0 + t) * row_len;
      const double kt = k[t];
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += src[i] * kt;
    }
    float* dst = out + std::size_t(yy) * row_len;
    for (std::size_t i = 0; i < row_len; ++i) dst[i] = static_cast<float>(acc[i]);
  }
}

void horizontal_8bit(const std::uint8_t* in, int in_width, int channels, int row0, int rows, const Weights& w,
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

void vertical_8bit(const std::uint8_t* in, std::size_t row_len, int row0, const Weights& w, int out_height,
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

  const Weights wv = precompute(in.height, 0.0f, box_h, height, filter);
  const Weights wh = precompute(in.width, 0.0f, box_w, width, filter);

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

Image resize_float(const Image& image, int width, int height, Filter filter) {
  return resample(image, static_cast<float>(image.width), static_cast<float>(image.height), width, height, filter,
                  horizontal_float, vertical_float);
}

// The 32-bit multiplier by which Pillow divides a block sum by n: 2^32 / (256 n)
// in single precision, truncated.
std::uint32_t block_multiplier(int n) {
  const float max_int = 4294967296.0f;
  return static_cast<std::uint32_t>(max_int / static_cast<float>(std::uint32_t(256) * std::uint32_t(n)));
}

}  // namespace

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

Image resize(const Image& image, int width, int height, Filter filter) {
  return resize_float(image, width, height, filter);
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
  std::vector<std::uint32_t> sum(ch);
  for (int oy = 0; oy < out.height; ++oy) {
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
  }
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
