/*
 * Compares the 2-D transforms and the frequency helpers with stored reference values. A test
 * builds its input from a closed formula, runs one transform and hands the flat data, row after
 * row, to expect_real or expect_complex; 1-D transforms are tested as planes of one row. The
 * inverse has tests of its own on half spectra that no real plane produces, because a round trip
 * would not show how it treats those. Sizes that do not fit together must end in ValueError.
 */
#include "modules/fft/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/errors.hpp"

namespace larkvane::fft {
namespace {

// Fixtures and expected values: numpy.fft (numpy 1.24) on the same formulas.
PlaneD sample_plane(int h, int w) {
  PlaneD p(h, w);
  // The two indices have different factors, so a swap of rows and columns changes the plane. Entry
  // (0, 0) is sin 0 + 0 = 0, hence the single zero expected for the 1 × 1 case.
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) p.at(i, j) = std::sin(i * 1.3 + j * 0.7) + 0.1 * i * j;
  return p;
}

// A half spectrum that no real plane has: the zero and Nyquist columns are not
// Hermitian, so the order of the two inverse passes shows.
ComplexPlane sample_half(int h, int k) {
  ComplexPlane X(h, k);
  // k counts the columns of the half spectrum, not the width of the plane. For h = 3, column 0
  // holds about 0.54 + 0.48i in row 1 and -0.42 + 0.84i in row 2, which a real plane would need to
  // be conjugates.
  for (int i = 0; i < h; ++i)
    for (int c = 0; c < k; ++c) X.at(i, c) = Complex(std::cos(i + 2 * c), std::sin(0.5 * i - c));
  return X;
}

// One row: the 1-D transforms of numpy.fft are the 2-D ones of a single row.
PlaneD sample_row(int n) {
  PlaneD x(1, n);
  for (int i = 0; i < n; ++i) x.at(0, i) = std::sin(1.3 * i) + 0.1 * i;
  return x;
}

// An absolute bound. The reference values stay below 7 in size, where neighbouring doubles are
// less than 1e-15 apart, so a different order of rounding passes.
constexpr double kTol = 1e-12;

void expect_complex(const std::vector<Complex>& got, const std::vector<Complex>& want, const std::string& name) {
  // ASSERT leaves this helper, not the calling test; it keeps the loop from indexing past a result
  // that is too short.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].real(), want[i].real(), kTol) << name << " entry " << i;
    EXPECT_NEAR(got[i].imag(), want[i].imag(), kTol) << name << " entry " << i;
  }
}

void expect_real(const std::vector<double>& got, const std::vector<double>& want, const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], kTol) << name << " entry " << i;
}

TEST(Fft, Rfft2MatchesNumpy) {
  struct Case { int h, w; std::vector<Complex> want; };
  // Widths 4 and 5 both give 3 columns, so the lists hold 3 × 3 = 9 and 4 × 3 = 12 entries, row by
  // row.
  const Case cases[] = {
      {3, 4, {{4.938601099131086, 0.0}, {0.22303244232429553, -1.1880244128621822}, {0.5315722451749518, 0.0}, {1.270014626246995, -2.4626856670865336}, {-2.042328489775156, 1.3867980818113343}, {-1.048752108434633, -0.018025377090844216}, {1.270014626246995, 2.4626856670865336}, {-1.13705314251452, 0.4582013692843965}, {-1.048752108434633, 0.018025377090844216}}},
      {4, 5, {{5.494257468042928, 0.0}, {-0.16151963217743937, 0.5814243771415679}, {-0.6073756067073168, 0.22190098630370028}, {2.9995994967807302, -1.6147074620091302}, {-6.729856824454771, -1.6493385672368506}, {-1.2710234154581022, -2.0956204668936995}, {-0.18199672548066692, 0.0}, {0.07386667123225255, -1.3925750142261935}, {0.616405055478694, -0.28854220771447986}, {2.9995994967807302, 1.6147074620091302}, {2.0454882604412816, 0.9967058080076817}, {0.37828562358354073, 1.900249418858473}}},
      {1, 1, {{0.0, 0.0}}},
  };
  for (const auto& c : cases) {
    const auto got = rfft2(sample_plane(c.h, c.w));
    EXPECT_EQ(got.height, c.h);
    EXPECT_EQ(got.width, c.w / 2 + 1);
    expect_complex(got.data, c.want, "rfft2 " + std::to_string(c.h) + "x" + std::to_string(c.w));
  }
}

TEST(Fft, Irfft2MatchesNumpy) {
  struct Case { int h, w; std::vector<double> want; };
  // The 2 × 1 case can be done by hand: the real parts of the column are 1 and cos 1 ≈ 0.5403,
  // giving (1 + 0.5403) / 2 ≈ 0.7702 and (1 - 0.5403) / 2 ≈ 0.2298. The division by h × w thus
  // belongs to the inverse, and the imaginary part sin 0.5 of the second entry is dropped.
  const Case cases[] = {
      {3, 4, {-0.2004351322876185, 0.26464663874126804, 0.4861591857161148, -0.1756522023960985, 0.146062962249156, 0.3481659749748045, -0.12755901036389838, 0.05048434616539518, -0.06711215345101171, 0.22133378390377864, -0.0639376622945482, 0.11784326904265804}},
      {4, 5, {-0.03649481765944127, 0.1128311857841533, -0.06557699950606828, 0.44944507266495154, -0.4266636981034573, 0.10677115442842458, 0.4551147460027498, 0.03921467439764693, -0.10708692807090903, -0.010459575621163886, -0.057772624320073046, 0.19571285102152047, 0.08190734347473813, 0.03507545982600834, 0.0034628085440969293, -0.24041989541321207, 0.13032939067376703, 0.0502525287854855, 0.024515149076451356, 0.2598421740143308}},
      {2, 1, {0.7701511529340699, 0.22984884706593012}},
  };
  for (const auto& c : cases) {
    const auto got = irfft2(sample_half(c.h, c.w / 2 + 1), c.h, c.w);
    EXPECT_EQ(got.height, c.h);
    EXPECT_EQ(got.width, c.w);
    expect_real(got.data, c.want, "irfft2 " + std::to_string(c.h) + "x" + std::to_string(c.w));
  }
}

TEST(Fft, Irfft2InvertsRfft2) {
  // Widths 6 and 7 both have 4 spectrum columns, so irfft2 can tell them apart only by the width
  // it is given. The last two sizes have a single row and a single column.
  for (auto [h, w] : {std::pair{5, 6}, std::pair{6, 7}, std::pair{1, 2}, std::pair{7, 1}}) {
    const auto x = sample_plane(h, w);
    expect_real(irfft2(rfft2(x), h, w).data, x.data, "round trip " + std::to_string(h) + "x" + std::to_string(w));
  }
}

TEST(Fft, Fft2MatchesNumpy) {
  // The full spectrum of a real plane: entry (i, j) is the conjugate of entry (-i, -j) modulo 3,
  // as entries 1 and 2 of the list show.
  expect_complex(fft2(sample_plane(3, 3)).data, {{4.430856092073143, 0.0}, {0.0031612898214139484, -0.3808280072537156}, {0.0031612898214139484, 0.3808280072537156}, {0.229073079802655, -2.07783943140277}, {-1.2109767669006994, 1.0905642713704633}, {-1.2366856487599414, -0.17681058870552313}, {0.229073079802655, 2.07783943140277}, {-1.2366856487599414, 0.17681058870552313}, {-1.2109767669006994, -1.0905642713704633}}, "fft2 3x3");
}

TEST(Fft, RfftOfARowMatchesNumpy) {
  // The odd length ends in an ordinary entry with an imaginary part; the even one below ends in
  // the Nyquist entry, whose imaginary part is 0.
  expect_complex(rfft2(sample_row(7)).data, {{3.22150207579695, 0.0}, {2.1263927861135383, 0.37637873639305863}, {-2.4245159192125865, 0.5965497203479507}, {-1.3126279047994267, 0.13913015323675998}}, "rfft 7");
  expect_complex(rfft2(sample_row(8)).data, {{4.240600438146303, 0.0}, {1.724641111263155, 1.6314624047841044}, {-2.7974993729162225, -1.1473459703396303}, {-0.7577317998228488, -0.1346215423221775}, {-0.5794203151944697, 0.0}}, "rfft 8");
}

// numpy.fft.irfft of one half spectrum of 5 entries at several lengths (entries
// past n / 2 dropped, missing ones zero), as the inverse of a single row: the
// imaginary parts of the zero and (for even n) Nyquist entries are ignored.
TEST(Fft, IrfftOfARowMatchesNumpy) {
  std::vector<Complex> X;
  // Entry 4 has the imaginary part sin(-4) ≈ 0.757: it is dropped at n = 8, where the entry is the
  // Nyquist one, but counts at n = 12.
  for (int c = 0; c < 5; ++c) X.emplace_back(std::cos(2 * c), std::sin(-c));
  struct Case { int n; std::vector<double> want; };
  const Case cases[] = {
      {8, {0.0794074530838262, 0.3009102567608719, 0.44531114517683357, 0.33286312878609065, -0.19260427196778557, 0.4401134651041223, 0.09513565680281896, -0.5011368337467781}},
      {7, {0.11153709406846044, 0.32186290580694066, 0.5987664101024973, 0.013000651559090493, 0.13199204764321348, 0.4184737713871269, -0.5956328805673293}},
      {3, {0.05590210896857173, 0.9578724451098126, -0.013774554078384385}},
      {12, {0.04081329923849967, 0.09657574323745055, 0.3171580382690507, 0.2847490939671713, 0.2256109873067027, 0.1726854924079882, -0.14052785079590815, 0.029421820467630633, 0.46366085677998053, 0.051298768384494875, -0.40671533079832545, -0.13473091846473553}},
  };
  for (const auto& c : cases) {
    ComplexPlane row(1, c.n / 2 + 1);
    // n = 3 takes entries 0 and 1 of X; n = 12 needs 7 entries, so 5 and 6 keep the zeros the new
    // plane must start with.
    for (int k = 0; k < row.width && k < int(X.size()); ++k) row.at(0, k) = X[std::size_t(k)];
    expect_real(irfft2(row, 1, c.n).data, c.want, "irfft n=" + std::to_string(c.n));
  }
}

TEST(Fft, Frequencies) {
  struct Case { int n; std::vector<double> fft, rfft; };
  // For even n the Nyquist frequency is -0.5 in the full list and +0.5 in the half list; n = 5 has
  // none.
  const Case cases[] = {
      {1, {0.0}, {0.0}},
      {4, {0.0, 0.25, -0.5, -0.25}, {0.0, 0.25, 0.5}},
      {5, {0.0, 0.2, 0.4, -0.4, -0.2}, {0.0, 0.2, 0.4}},
  };
  for (const auto& c : cases) {
    // Compared exactly, without a tolerance, so the way the quotient is rounded matters too.
    EXPECT_EQ(fftfreq(c.n), c.fft) << "fftfreq " << c.n;
    EXPECT_EQ(rfftfreq(c.n), c.rfft) << "rfftfreq " << c.n;
  }
  // The index times the rounded reciprocal, as numpy computes it: 3 · (1/10), not 3/10.
  EXPECT_EQ(fftfreq(10)[3], 3 * (1.0 / 10));
}

TEST(Fft, RejectsBadSizes) {
  // Width 6 needs 6 / 2 + 1 = 4 columns, not 3; the next call has the right columns for width 4
  // but 2 rows instead of 3.
  EXPECT_THROW(irfft2(sample_half(3, 3), 3, 6), ValueError);
  EXPECT_THROW(irfft2(sample_half(2, 3), 3, 4), ValueError);
  EXPECT_THROW(fftfreq(0), ValueError);
  // 0 / 2 + 1 = 1 matches the single column, so the column count alone would let this through: the
  // width itself has to be checked.
  EXPECT_THROW(irfft2(ComplexPlane(1, 1), 1, 0), ValueError);
}

}  // namespace
}  // namespace larkvane::fft
