#include "modules/measures.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

#include "modules/simd.hpp"

namespace larkvane {
namespace {

void require_same_size(std::size_t a, std::size_t b, const char* what) {
  if (a != b) throw std::invalid_argument(std::string(what) + ": arrays differ in size");
}

// Sum with four running totals: the loop vectorises without reassociating
// anything the compiler may not, and the error grows more slowly than with one.
template <class F>
double sum_of(std::size_t n, F term) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += term(i);
    s1 += term(i + 1);
    s2 += term(i + 2);
    s3 += term(i + 3);
  }
  for (; i < n; ++i) s0 += term(i);
  return (s0 + s1) + (s2 + s3);
}

template <class T>
double psnr_of(std::span<const T> a, std::span<const T> b, double peak) {
  require_same_size(a.size(), b.size(), "psnr");
  const double total = sum_of(a.size(), [&](std::size_t i) {
    const double d = double(a[i]) - double(b[i]);
    return d * d;
  });
  const double mse = total / double(a.size());
  if (mse == 0.0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(peak * peak / mse);
}

constexpr int kRadius = 5;
constexpr int kTaps = 2 * kRadius + 1;

// exp(−k² / (2σ²)) for σ = 1.5 and k = −5 … 5, normalised to sum 1.
std::array<double, kTaps> gaussian_taps() {
  std::array<double, kTaps> w{};
  const double sigma = 1.5;
  double total = 0.0;
  for (int k = -kRadius; k <= kRadius; ++k) {
    w[std::size_t(k + kRadius)] = std::exp(-0.5 / (sigma * sigma) * double(k) * double(k));
    total += w[std::size_t(k + kRadius)];
  }
  for (double& v : w) v /= total;
  return w;
}

// Index of sample i (−radius ≤ i < n + radius) of an axis of n samples extended
// by half-sample symmetric reflection (… c b a | a b c … z | z y …). The
// extension has period 2n, so it also holds for axes shorter than the radius.
int reflect(int i, int n) {
  const int period = 2 * n;
  int m = i % period;
  if (m < 0) m += period;
  return m < n ? m : period - 1 - m;
}

// The SSIM map with the separable Gaussian run along the first axis, then the
// second, every pass in double precision and summed as a symmetric correlation
// is (the centre tap, then each pair of samples at equal distance added before
// its weight), summed along each of the rows first … end − 1. The image goes
// through one output row at a time: the vertical pass of the five moments (a,
// b, a², b², ab) for that row, then the horizontal pass, then the map row. The
// moments of each input row are made once and kept while the window needs
// them, so memory stays a few rows wide whatever the frame size; each row's
// sum depends only on the rows in its window. load(r, ra, rb) points ra and rb
// at row r of the two arrays until the next call.
template <class T, class Load>
LARKVANE_AVX2_CLONES void ssim_sums(int h, int w, Load load, double data_range, int first, int end, double* sums) {
  const std::array<double, kTaps> g = gaussian_taps();
  const double c1 = (0.01 * data_range) * (0.01 * data_range);
  const double c2 = (0.03 * data_range) * (0.03 * data_range);
  constexpr int kMoments = 5;

  // The rows of one window lie within 2·radius + 1 consecutive numbers, so a
  // ring of 16 rows keyed by number never drops a row still in use.
  constexpr int kRing = 16;
  const std::size_t n = std::size_t(w);
  std::vector<double> moments(std::size_t(kRing) * kMoments * n);
  int held[kRing];
  std::fill(std::begin(held), std::end(held), -1);
  const auto moment_rows = [&](int r) {
    double* base = moments.data() + std::size_t(r % kRing) * kMoments * n;
    if (held[r % kRing] != r) {
      const T* ra = nullptr;
      const T* rb = nullptr;
      load(r, ra, rb);
      for (std::size_t x = 0; x < n; ++x) {
        const double pa = double(ra[x]), pb = double(rb[x]);
        base[x] = pa;
        base[n + x] = pb;
        base[2 * n + x] = pa * pa;
        base[3 * n + x] = pb * pb;
        base[4 * n + x] = pa * pb;
      }
      held[r % kRing] = r;
    }
    return static_cast<const double*>(base);
  };

  const std::size_t padded = n + 2 * kRadius;
  std::vector<double> vert(kMoments * padded);  // vertical pass, reflected at both ends
  std::vector<double> horz(kMoments * n);
  std::vector<int> column(padded);
  for (int x = -kRadius; x < w + kRadius; ++x) column[std::size_t(x + kRadius)] = reflect(x, w);

  const double* above[kRadius + 1];
  const double* below[kRadius + 1];
  for (int y = first; y < end; ++y) {
    for (int j = 0; j <= kRadius; ++j) {
      above[j] = moment_rows(reflect(y - j, h));
      below[j] = moment_rows(reflect(y + j, h));
    }
    for (int m = 0; m < kMoments; ++m) {
      const std::size_t at = std::size_t(m) * n;
      double* v = vert.data() + std::size_t(m) * padded;
      for (std::size_t x = 0; x < n; ++x) {
        double sum = above[0][at + x] * g[kRadius];
        for (int j = 1; j <= kRadius; ++j) sum += (above[j][at + x] + below[j][at + x]) * g[std::size_t(kRadius + j)];
        v[kRadius + x] = sum;
      }
      for (int x = 0; x < kRadius; ++x) {
        v[x] = v[std::size_t(column[std::size_t(x)] + kRadius)];
        v[std::size_t(w + kRadius + x)] = v[std::size_t(column[std::size_t(w + kRadius + x)] + kRadius)];
      }
      double* out = horz.data() + at;
      const double* centre = v + kRadius;
      for (std::size_t x = 0; x < n; ++x) {
        const double* p = centre + x;
        double sum = p[0] * g[kRadius];
        for (int j = 1; j <= kRadius; ++j) sum += (p[-j] + p[j]) * g[std::size_t(kRadius + j)];
        out[x] = sum;
      }
    }
    const double* ma = horz.data();
    const double* mb = ma + w;
    const double* maa = mb + w;
    const double* mbb = maa + w;
    const double* mab = mbb + w;
    double row_total = 0.0;
    for (int x = 0; x < w; ++x) {
      const double var_a = maa[x] - ma[x] * ma[x];
      const double var_b = mbb[x] - mb[x] * mb[x];
      const double cov = mab[x] - ma[x] * mb[x];
      row_total += ((2.0 * ma[x] * mb[x] + c1) * (2.0 * cov + c2)) /
                   ((ma[x] * ma[x] + mb[x] * mb[x] + c1) * (var_a + var_b + c2));
    }
    sums[y - first] = row_total;
  }
}

template <class T>
double ssim_of(const BasicPlane<T>& a, const BasicPlane<T>& b, double data_range) {
  if (a.height != b.height || a.width != b.width) throw std::invalid_argument("ssim: arrays differ in shape");
  const int h = a.height, w = a.width;
  if (h <= 0 || w <= 0) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sums(std::size_t(h), 0.0);
  const auto load = [&](int r, const T*& ra, const T*& rb) {
    ra = a.row(r);
    rb = b.row(r);
  };
  ssim_sums<T>(h, w, load, data_range, 0, h, sums.data());
  double map_total = 0.0;
  for (double s : sums) map_total += s;
  return map_total / (double(h) * double(w));
}

template <class T>
double shift_of(std::span<const T> a, std::span<const T> b) {
  require_same_size(a.size(), b.size(), "shift");
  const std::size_t n = a.size();
  if (n == 0) return 0.0;
  // Zero spread is decided on the values themselves: the mean of a constant
  // array need not round to that constant, and its computed deviation would then
  // be a small non-zero number that correlates with anything.
  const auto constant = [n](std::span<const T> v) {
    for (std::size_t i = 1; i < n; ++i)
      if (!(v[i] == v[0])) return false;
    return true;
  };
  if (constant(a) || constant(b)) return 0.0;
  const double mean_a = sum_of(n, [&](std::size_t i) { return double(a[i]); }) / double(n);
  const double mean_b = sum_of(n, [&](std::size_t i) { return double(b[i]); }) / double(n);
  double sab = 0.0, saa = 0.0, sbb = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double da = double(a[i]) - mean_a;
    const double db = double(b[i]) - mean_b;
    sab += da * db;
    saa += da * da;
    sbb += db * db;
  }
  double r = sab / std::sqrt(saa) / std::sqrt(sbb);
  if (!std::isfinite(r)) return 0.0;
  r = std::clamp(r, -1.0, 1.0);
  return 1.0 - r;
}

}  // namespace

double ceil_after_6_decimals(double x) {
  // Every double from 2⁵² up is a whole number already.
  if (!std::isfinite(x) || std::fabs(x) >= 4503599627370496.0) return x;
  // "%.6f" rounds the exact binary value to six decimals, ties to even, which a
  // multiplication by 10⁶ in floating point would not do reliably.
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", x);
  char* fraction = nullptr;
  const long long whole = std::strtoll(text, &fraction, 10);
  const bool exact = !(fraction && *fraction == '.' && std::strtoll(fraction + 1, nullptr, 10) != 0);
  return double(exact || text[0] == '-' ? whole : whole + 1);
}

std::string mmss(double seconds) {
  const double whole = ceil_after_6_decimals(seconds);
  const long long s = whole > 0.0 ? (whole < 9e18 ? static_cast<long long>(whole) : LLONG_MAX) : 0;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

double psnr(std::span<const float> a, std::span<const float> b, double peak) { return psnr_of(a, b, peak); }
double psnr(std::span<const double> a, std::span<const double> b, double peak) { return psnr_of(a, b, peak); }

double psnr_of_pairs(std::span<const std::uint64_t> pairs) {
  if (pairs.size() != 256 * 256) throw std::invalid_argument("psnr: pair counts of another size");
  double total = 0.0;
  std::uint64_t samples = 0;
  for (int u = 0; u < 256; ++u)
    for (int v = 0; v < 256; ++v) {
      const std::uint64_t count = pairs[std::size_t(u) * 256 + std::size_t(v)];
      samples += count;
      if (count == 0 || u == v) continue;
      // Each sample as the single-precision value v / 255 that it stands for.
      const double d = double(float(u) / 255.0f) - double(float(v) / 255.0f);
      total += double(count) * (d * d);
    }
  const double mse = total / double(samples);
  if (mse == 0.0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(1.0 / mse);
}

double ssim(const Plane& a, const Plane& b, double data_range) { return ssim_of(a, b, data_range); }

void ssim_row_sums(int height, int width, const SampleRows& a, const SampleRows& b, double data_range, int first,
                   int end, double* sums) {
  if (height <= 0 || width <= 0 || first < 0 || end > height || first > end)
    throw std::invalid_argument("ssim: rows outside the arrays");
  std::vector<float> row_a(static_cast<std::size_t>(width)), row_b(static_cast<std::size_t>(width));
  const auto load = [&](int r, const float*& ra, const float*& rb) {
    a(r, row_a.data());
    b(r, row_b.data());
    ra = row_a.data();
    rb = row_b.data();
  };
  ssim_sums<float>(height, width, load, data_range, first, end, sums);
}
double ssim(const PlaneD& a, const PlaneD& b, double data_range) { return ssim_of(a, b, data_range); }

double shift(std::span<const float> a, std::span<const float> b) { return shift_of(a, b); }
double shift(std::span<const double> a, std::span<const double> b) { return shift_of(a, b); }

}  // namespace larkvane
