#include "modules/random.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "modules/errors.hpp"
#include "modules/ziggurat_tables.hpp"

namespace larkvane {
namespace {

// Expected values were drawn with numpy.random.default_rng(seed) (numpy 1.24).
// 5849873637364283119 is the seed of the text "glaze:default".
struct SeedCase {
  std::uint64_t seed;
  std::uint64_t raw[3];          // PCG64 outputs
  double random[2];
  double uniform[2];             // uniform(0.08, 0.25), then uniform(0, π)
  int bits[12];                  // integers(0, 2, size=12)
  std::int64_t u32[3];           // integers(0, 2**32, size=3)
  std::int64_t wide[3];          // integers(0, 2**40), integers(-3, 4), integers(-2**63, 2**63 - 1)
  double normal[4];
};

const SeedCase kSeeds[] = {
    {0,
     {11749869230777074271ULL, 4976686463289251617ULL, 755828109848996024ULL},
     {0x1.461fd79fb3850p-1, 0x1.1442f7e20b674p-2},
     {0x1.819ac5d2ff318p-3, 0x1.b1f360f9fd6f8p-1},
     {1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1},
     {3653403231, 2735729615, 2195314465},
     {700346781657, 0, -8467543927005779785LL},
     {0x1.017ed89db8441p-3, -0x1.0e8cfe9bd45ccp-3, 0x1.47e57a468b06dp-1, 0x1.adabbec84d4f0p-4}},
    {1,
     {9441442522235856127ULL, 17532960557476522086ULL, 2659275481604167885ULL},
     {0x1.060d7be6f245cp-1, 0x1.e6a32d7782a55p-1},
     {0x1.56092b4b1fa01p-3, 0x1.7e3441dda7112p+1},
     {0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0},
     {2032329983, 2198257139, 3243419750},
     {562753827705, 2, -6564096555250607924LL},
     {0x1.61e0d28bbb3a1p-2, 0x1.a4ab22204681fp-1, 0x1.525e18ce5fc0ap-2, -0x1.4d9bb65b49607p+0}},
    {4294967296ULL,  // two 32-bit entropy words
     {16412783775159424549ULL, 10277383025879800780ULL, 14774146505460541886ULL},
     {0x1.c78bd7c50b582p-1, 0x1.1d4132d1fc63bp-1},
     {0x1.d99c887bc008cp-3, 0x1.c013b6ae0e765p+0},
     {1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0},
     {2242647589, 3821399010, 4264680396},
     {978278146693, 3, 5550774468605766077LL},
     {0x1.a5c170234e89ep-4, -0x1.f607a848d4287p-1, -0x1.a28c84dd75dedp-1, -0x1.0723442d6170dp+0}},
    {5849873637364283119ULL,
     {4037953938900744052ULL, 5184656214970378656ULL, 3335824905940300499ULL},
     {0x1.c04d8db51c8b8p-3, 0x1.1fce656e9f52ap-2},
     {0x1.e01a5e42b2aa5p-4, 0x1.c415c10faa3dfp-1},
     {1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0},
     {2744219508, 940159414, 2815732128},
     {240680810147, 1, -5887547130914475310LL},
     {-0x1.17b86d2e29620p+0, -0x1.c032809dff7d9p-2, 0x1.fc817a083e064p-1, 0x1.1507f3e8527f0p+0}},
};

TEST(Generator, MatchesNumpyForEachSeed) {
  for (const auto& c : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    {
      Generator g(c.seed);
      for (auto expected : c.raw) EXPECT_EQ(g.next_uint64(), expected);
    }
    {
      Generator g(c.seed);
      for (auto expected : c.random) EXPECT_EQ(g.random(), expected);
    }
    {
      Generator g(c.seed);
      EXPECT_EQ(g.uniform(0.08, 0.25), c.uniform[0]);
      EXPECT_EQ(g.uniform(0.0, 3.141592653589793), c.uniform[1]);
    }
    {
      Generator g(c.seed);
      for (int i = 0; i < 12; ++i) EXPECT_EQ(g.integers(0, 2), c.bits[i]) << "draw " << i;
    }
    {
      Generator g(c.seed);
      for (auto expected : c.u32) EXPECT_EQ(g.integers(0, 4294967296LL), expected);
    }
    {
      Generator g(c.seed);
      EXPECT_EQ(g.integers(0, std::int64_t{1} << 40), c.wide[0]);
      EXPECT_EQ(g.integers(-3, 4), c.wide[1]);
      EXPECT_EQ(g.integers(INT64_MIN, INT64_MAX), c.wide[2]);
    }
    {
      // The ziggurat tables come from the published recursion; numpy's own
      // tables differ from it by a few units in the last place on the lowest
      // levels, so the normals agree to 1e-14 relative (bit for bit elsewhere).
      Generator g(c.seed);
      for (int i = 0; i < 4; ++i) {
        const double got = g.standard_normal();
        EXPECT_NEAR(got, c.normal[i], 2e-14 * std::fabs(c.normal[i])) << "draw " << i;
      }
    }
  }
}

// The 32-bit buffer lives in the bit generator: a normal draw between two
// 32-bit draws does not discard the buffered half.
TEST(Generator, ThirtyTwoBitBufferSurvivesOtherDraws) {
  struct Case {
    std::uint64_t seed;
    int first;
    double normal;
    int second;
    std::int64_t seventh;  // integers(0, 7) after that
  };
  const Case cases[] = {
      {0, 1, -0x1.0e8cfe9bd45ccp-3, 1, 2},
      {1, 0, 0x1.a4ab22204681fp-1, 1, 0},
      {5849873637364283119ULL, 1, -0x1.c032809dff7d9p-2, 0, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    Generator g(c.seed);
    EXPECT_EQ(g.integers(0, 2), c.first);
    EXPECT_NEAR(g.standard_normal(), c.normal, 2e-14);
    EXPECT_EQ(g.integers(0, 2), c.second);
    EXPECT_EQ(g.integers(0, 7), c.seventh);
  }
}

TEST(Generator, NormalTailMatchesNumpy) {
  // Draws 303, 478 and 10477 of seed 0 lie beyond the base strip's edge, so
  // they come from the exponential tail.
  Generator g(0);
  std::vector<double> z(10478);
  for (auto& v : z) v = g.standard_normal();
  for (double v : {z[303], z[478], z[10477]}) EXPECT_GT(std::fabs(v), ziggurat::kNormalR);
  EXPECT_EQ(z[303], -0x1.e2d9e98d87bc6p+1);
  EXPECT_EQ(z[478], -0x1.f3204051f2938p+1);
  EXPECT_EQ(z[10477], 0x1.f907c5aa2ff63p+1);
}

// A rejection that numpy takes and we don't (or the reverse) shifts the whole
// stream; the sums of 100000 draws would then differ in the leading digits.
TEST(Generator, NormalStreamStaysAlignedWithNumpy) {
  Generator g(0);
  double sum = 0, sum_sq = 0;
  for (int i = 0; i < 100000; ++i) {
    const double v = g.standard_normal();
    sum += v;
    sum_sq += v * v;
  }
  EXPECT_NEAR(sum, -90.82507731206121, 1e-8);
  EXPECT_NEAR(sum_sq, 100025.7849539048, 1e-7);
}

TEST(Generator, ZigguratTablesHoldTheirInvariants) {
  using namespace ziggurat;
  EXPECT_EQ(kNormalWi[255], kNormalR / 4503599627370496.0);
  EXPECT_EQ(kNormalKi[1], 0u);
  EXPECT_EQ(kNormalFi[0], 1.0);
  for (int i = 1; i < 256; ++i) {
    // Level edges grow outwards and the density falls with them.
    if (i > 1) {
      EXPECT_GT(kNormalWi[i], kNormalWi[i - 1]) << "level " << i;
    }
    EXPECT_LT(kNormalFi[i], kNormalFi[i - 1]) << "level " << i;
    EXPECT_LT(kNormalKi[i], std::uint64_t{1} << 52) << "level " << i;
  }
}

TEST(Generator, IntegersRejectsAnEmptyRange) {
  Generator g(0);
  EXPECT_THROW(g.integers(2, 2), ValueError);
  EXPECT_THROW(g.integers(3, 2), ValueError);
  EXPECT_EQ(g.integers(5, 6), 5);
}

}  // namespace
}  // namespace larkvane
