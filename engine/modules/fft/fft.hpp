#pragma once
// Discrete Fourier transforms with numpy's conventions (numpy.fft): forward
// transforms unnormalised, inverse transforms divided by the number of samples,
// frequencies in cycles per sample, the usual FFT order (0, 1, …, then the
// negative frequencies). Double precision throughout.

#include <complex>
#include <vector>

#include "modules/array.hpp"

namespace larkvane::fft {

using Complex = std::complex<double>;
using ComplexPlane = BasicPlane<Complex>;

// numpy.fft.rfft2: h rows by w / 2 + 1 columns (the non-negative column
// frequencies) of the 2-D DFT of a real plane.
ComplexPlane rfft2(const PlaneD& x);

// numpy.fft.irfft2(X, s=(height, width)): the inverse complex DFT down each
// column of the half spectrum, then the inverse real DFT of length `width`
// along each row, divided by height·width. Of each row's zero-frequency entry,
// and for an even width of its Nyquist entry, only the real part counts (after
// the column transform). X must have `height` rows and width / 2 + 1 columns.
PlaneD irfft2(const ComplexPlane& X, int height, int width);

// numpy.fft.fft2 of a real plane: the full h × w complex spectrum.
ComplexPlane fft2(const PlaneD& x);

// numpy.fft.fftfreq(n) and numpy.fft.rfftfreq(n) for sample spacing 1:
// index times the double 1 / n.
std::vector<double> fftfreq(int n);
std::vector<double> rfftfreq(int n);

// Single-precision real transforms of many rows at once (the short-time spectra
// of the audio cloak), n even. rfft_rows: numpy.fft.rfft of each of the `rows`
// rows of x (rows × n floats), row r's n / 2 + 1 values at out[r·(n / 2 + 1)].
// irfft_rows: numpy.fft.irfft(X_r, n) of each row of X (rows × (n / 2 + 1)),
// divided by n, into out (rows × n floats); only the real parts of the zero and
// Nyquist entries count.
void rfft_rows(const float* x, int rows, int n, std::complex<float>* out);
void irfft_rows(const std::complex<float>* X, int rows, int n, float* out);

}  // namespace larkvane::fft
