/*
 * Wraps cv::dft to give numpy's layouts and scaling. The double-precision plane transforms compute
 * a full complex spectrum and copy out what is asked for, and their inverse rebuilds the missing
 * half before transforming. The single-precision row transforms instead convert to and from
 * OpenCV's packed real format. Sizes are checked before a caller's memory is wrapped in a matrix
 * header.
 */
#include "modules/fft/fft.hpp"

#include <opencv2/core.hpp>

#include "modules/errors.hpp"

namespace larkvane::fft {
namespace {

// The matrix headers below read std::complex<double> memory as CV_64FC2, two adjacent doubles per
// entry.
static_assert(sizeof(Complex) == 2 * sizeof(double));

// The header shares the plane's memory, so the plane must outlive it. copyTo fills the plane only
// while size and type match; otherwise it would allocate a new matrix and leave the plane
// untouched.
cv::Mat complex_view(ComplexPlane& p) { return cv::Mat(p.height, p.width, CV_64FC2, p.data.data()); }

void require_size(int height, int width) {
  if (height < 1 || width < 1) throw ValueError("transform size must be positive");
}

// Full spectrum of a real plane by OpenCV.
cv::Mat full_spectrum(const PlaneD& x) {
  require_size(x.height, x.width);
  // The cast is needed because the header takes a non-const pointer; cv::dft only reads its
  // source.
  const cv::Mat src(x.height, x.width, CV_64F, const_cast<double*>(x.data.data()));
  cv::Mat dst;
  cv::dft(src, dst, cv::DFT_COMPLEX_OUTPUT);
  return dst;
}

// Inverse real DFT of each row of `half` (rows × (n / 2 + 1) complex): the row
// is completed by Hermitian symmetry and the real part of its complex inverse
// kept, which drops the imaginary parts of the zero and Nyquist entries.
// Unnormalised.
cv::Mat inverse_real_rows(const cv::Mat& half, int n) {
  const int rows = half.rows;
  const int stored = half.cols;
  cv::Mat full(rows, n, CV_64FC2, cv::Scalar(0, 0));
  for (int r = 0; r < rows; ++r) {
    const auto* in = half.ptr<cv::Vec2d>(r);
    auto* out = full.ptr<cv::Vec2d>(r);
    for (int k = 0; k <= n / 2 && k < stored; ++k) out[k] = in[k];
    // For n = 5 with 3 stored entries, k = 3 takes the conjugate of entry 2 and k = 4 that of
    // entry 1. For n = 4 only k = 3 is mirrored, as entry 2 is the Nyquist one.
    for (int k = n / 2 + 1; k < n; ++k) {
      const int mirror = n - k;
      if (mirror < stored) out[k] = cv::Vec2d(in[mirror][0], -in[mirror][1]);
    }
  }
  cv::Mat inverse;
  cv::dft(full, inverse, cv::DFT_INVERSE | cv::DFT_ROWS);
  cv::Mat real(rows, n, CV_64F);
  for (int r = 0; r < rows; ++r) {
    const auto* in = inverse.ptr<cv::Vec2d>(r);
    auto* out = real.ptr<double>(r);
    for (int k = 0; k < n; ++k) out[k] = in[k][0];
  }
  return real;
}

}  // namespace

ComplexPlane rfft2(const PlaneD& x) {
  const cv::Mat full = full_spectrum(x);
  ComplexPlane out(x.height, x.width / 2 + 1);
  cv::Mat view = complex_view(out);
  full.colRange(0, out.width).copyTo(view);
  return out;
}

ComplexPlane fft2(const PlaneD& x) {
  const cv::Mat full = full_spectrum(x);
  ComplexPlane out(x.height, x.width);
  cv::Mat view = complex_view(out);
  full.copyTo(view);
  return out;
}

PlaneD irfft2(const ComplexPlane& X, int height, int width) {
  require_size(height, width);
  if (X.height != height || X.width != width / 2 + 1) throw ValueError("half spectrum does not match the size");
  const cv::Mat half(X.height, X.width, CV_64FC2, const_cast<Complex*>(X.data.data()));
  // Columns first: transpose so that each column is a row for DFT_ROWS.
  cv::Mat columns, transformed, back;
  cv::transpose(half, columns);
  cv::dft(columns, transformed, cv::DFT_INVERSE | cv::DFT_ROWS);
  cv::transpose(transformed, back);
  const cv::Mat real = inverse_real_rows(back, width);
  PlaneD out(height, width);
  // Neither inverse pass passes DFT_SCALE, so the whole division happens here, once.
  const double scale = 1.0 / (double(height) * double(width));
  for (int r = 0; r < height; ++r) {
    const auto* in = real.ptr<double>(r);
    double* o = out.row(r);
    for (int c = 0; c < width; ++c) o[c] = in[c] * scale;
  }
  return out;
}

std::vector<double> fftfreq(int n) {
  require_size(1, n);
  std::vector<double> f(static_cast<std::size_t>(n));
  const double step = 1.0 / double(n);
  // n = 4 gives 0, 0.25, −0.5, −0.25: an even length counts its Nyquist entry as negative. n = 5
  // gives indices 0, 1, 2, −2, −1.
  for (int i = 0; i < n; ++i) f[i] = double(i <= (n - 1) / 2 ? i : i - n) * step;
  return f;
}

std::vector<double> rfftfreq(int n) {
  require_size(1, n);
  std::vector<double> f(static_cast<std::size_t>(n / 2 + 1));
  const double step = 1.0 / double(n);
  for (int i = 0; i <= n / 2; ++i) f[i] = double(i) * step;
  return f;
}

// cv::dft keeps the spectrum of a real row of even length n packed as
// Re0, Re1, Im1, …, Re(n/2 − 1), Im(n/2 − 1), Re(n/2).
void rfft_rows(const float* x, int rows, int n, std::complex<float>* out) {
  require_size(rows, n);
  // An odd row has no Nyquist entry, and its last packed float would be an imaginary part.
  if (n % 2 != 0) throw ValueError("row length must be even");
  const cv::Mat src(rows, n, CV_32F, const_cast<float*>(x));
  cv::Mat packed;
  cv::dft(src, packed, cv::DFT_ROWS);
  const int half = n / 2;
  for (int r = 0; r < rows; ++r) {
    const float* p = packed.ptr<float>(r);
    std::complex<float>* o = out + std::size_t(r) * std::size_t(half + 1);
    o[0] = {p[0], 0.0f};
    // For n = 4 the packed row is Re0, Re1, Im1, Re2, so o[1] is {p[1], p[2]} and o[2] takes p[3].
    for (int k = 1; k < half; ++k) o[k] = {p[2 * k - 1], p[2 * k]};
    o[half] = {p[n - 1], 0.0f};
  }
}

void irfft_rows(const std::complex<float>* X, int rows, int n, float* out) {
  require_size(rows, n);
  if (n % 2 != 0) throw ValueError("row length must be even");
  const int half = n / 2;
  cv::Mat packed(rows, n, CV_32F);
  for (int r = 0; r < rows; ++r) {
    const std::complex<float>* in = X + std::size_t(r) * std::size_t(half + 1);
    float* p = packed.ptr<float>(r);
    // The packed row has no slot for the imaginary parts of the first and last entries, so they
    // are dropped here.
    p[0] = in[0].real();
    for (int k = 1; k < half; ++k) {
      p[2 * k - 1] = in[k].real();
      p[2 * k] = in[k].imag();
    }
    p[n - 1] = in[half].real();
  }
  // This header already has the result's size and type, so cv::dft writes straight into the
  // caller's buffer.
  cv::Mat dst(rows, n, CV_32F, out);
  cv::dft(packed, dst, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
}

}  // namespace larkvane::fft
