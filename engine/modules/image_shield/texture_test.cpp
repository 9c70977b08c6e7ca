/*
 * Checks the seeded textures and the contrast mask against stored reference numbers, and against
 * properties that need none, such as determinism, clamping and independence from argument order.
 * The texture tests get their direct results through texture_of, which is handed a seed text and a
 * band, whereas joint_texture works out both itself; comparing the two therefore also pins the
 * seed format and the catalogue's bands. The mask tests run box7 and texture_map on small inputs
 * made by formula, so the fixtures need no files. Stored references are compared within a
 * tolerance, while two runs of the same code on the same inputs must agree exactly. The tests
 * share constants and helpers but no changing state, so they can run in any order.
 */
#include "modules/image_shield/texture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/errors.hpp"
#include "modules/seed/seed.hpp"

namespace larkvane::image_shield {
namespace {

// Expected values: numpy 1.24 and SciPy 1.10 computing the same steps
// (default_rng, rfft2/irfft2, tanh; uniform_filter) on the same fixtures.
// The normals agree with numpy's to about 1e-14, so textures agree to single
// precision rounding rather than bit for bit.
constexpr stages::Band kGlaze{0.08, 0.25};
// Both bands have to equal the catalogue's entries for these methods: joint_texture reads its band
// from there, and the one-method test compares its result exactly with a texture made from these
// constants.
constexpr stages::Band kNightshade{0.03, 0.08};

// Makes a new generator on every call, so the draws start at the beginning of the stream that the
// text selects. The text must have the form joint_texture builds, "<method>:<target>" with
// "default" for an empty target, or the exact comparisons between the two fail.
Image texture_of(const std::string& seed_text, stages::Band band, int h, int w) {
  Generator rng(seed_from(seed_text));
  return target_texture(rng, h, w, band);
}

// The planes are divided by their spread without subtracting their mean. That is why the first
// channel of the 3 × 4 case is 1 at every pixel: its mean is so large beside its spread that tanh
// rounds to 1 in single precision.
TEST(TargetTexture, SmallSizesMatchNumpy) {
  struct Case {
    const char* seed_text;
    stages::Band band;
    int h, w;
    // Interleaved like Image: sample i is channel i % 3 of pixel i / 3. In the 3 × 4 case sample
    // 19 is channel 1 of pixel 6, which is row 1, column 2.
    std::vector<float> want;  // h × w × 3
  };
  // 1 × 1 has no spread: every plane is ±1. 3 × 4 has an even width (Nyquist column), 4 × 5 an odd one.
  const Case cases[] = {
      {"glaze:default", kGlaze, 1, 1, {0x1.0000000000000p+0, 0x1.0000000000000p+0, 0x1.0000000000000p+0}},
      {"glaze:default", kGlaze, 3, 4, {0x1.0000000000000p+0, -0x1.a883da0000000p-3, -0x1.0e61280000000p-3, 0x1.0000000000000p+0, 0x1.9e49280000000p-1, -0x1.963b960000000p-1, 0x1.0000000000000p+0, -0x1.65c52a0000000p-2, -0x1.fc87520000000p-1, 0x1.0000000000000p+0, -0x1.dee80e0000000p-1, -0x1.e953aa0000000p-1, 0x1.0000000000000p+0, -0x1.a883e20000000p-3, -0x1.0e611a0000000p-3, 0x1.0000000000000p+0, 0x1.9e49280000000p-1, -0x1.963b940000000p-1, 0x1.0000000000000p+0, -0x1.65c52e0000000p-2, -0x1.fc87520000000p-1, 0x1.0000000000000p+0, -0x1.dee80e0000000p-1, -0x1.e953aa0000000p-1, 0x1.0000000000000p+0, -0x1.a883de0000000p-3, -0x1.0e61200000000p-3, 0x1.0000000000000p+0, 0x1.9e49280000000p-1, -0x1.963b940000000p-1, 0x1.0000000000000p+0, -0x1.65c52c0000000p-2, -0x1.fc87520000000p-1, 0x1.0000000000000p+0, -0x1.dee80e0000000p-1, -0x1.e953aa0000000p-1}},
      {"glaze:default", kGlaze, 4, 5, {-0x1.8a452c0000000p-1, -0x1.1a1d9e0000000p-1, 0x1.abe9ac0000000p-2, 0x1.14a8ba0000000p-1, 0x1.8984d40000000p-1, 0x1.c779ca0000000p-1, 0x1.c995620000000p-1, 0x1.b19f620000000p-1, 0x1.a801f80000000p-2, 0x1.475fc20000000p-2, -0x1.f67dec0000000p-3, -0x1.a0ef220000000p-1, -0x1.a9295c0000000p-1, -0x1.c5a4100000000p-1, -0x1.a071000000000p-1, -0x1.87b2480000000p-1, -0x1.1994d60000000p-1, 0x1.a779880000000p-2, 0x1.1910a80000000p-1, 0x1.89d50e0000000p-1, 0x1.c6e9da0000000p-1, 0x1.cad4a40000000p-1, 0x1.b1d6ce0000000p-1, 0x1.a38d7c0000000p-2, 0x1.5293f40000000p-2, -0x1.f39be60000000p-3, -0x1.a1d5800000000p-1, -0x1.a7326a0000000p-1, -0x1.c579d20000000p-1, -0x1.a158700000000p-1, -0x1.88d09a0000000p-1, -0x1.1947f00000000p-1, 0x1.a42eb60000000p-2, 0x1.172af60000000p-1, 0x1.8a02040000000p-1, 0x1.c67e9e0000000p-1, 0x1.ca4b800000000p-1, 0x1.b1f5da0000000p-1, 0x1.a03f7a0000000p-2, 0x1.4dbf040000000p-2, -0x1.f1fd460000000p-3, -0x1.a27e7e0000000p-1, -0x1.a80d0e0000000p-1, -0x1.c5620c0000000p-1, -0x1.a202360000000p-1, -0x1.8b5e280000000p-1, -0x1.19d0d80000000p-1, 0x1.a8a2820000000p-2, 0x1.12bc8a0000000p-1, 0x1.89b1e40000000p-1, 0x1.c70f8c0000000p-1, 0x1.c909340000000p-1, 0x1.b1be840000000p-1, 0x1.a4b7980000000p-2, 0x1.4281040000000p-2, -0x1.f4df9a0000000p-3, -0x1.a199920000000p-1, -0x1.a9ff9c0000000p-1, -0x1.c58c5c0000000p-1, -0x1.a11c3a0000000p-1}},
      {"nightshade:default", kNightshade, 1, 1, {0x1.0000000000000p+0, 0x1.0000000000000p+0, -0x1.0000000000000p+0}},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.seed_text) + " " + std::to_string(c.h) + "x" + std::to_string(c.w);
    const Image got = texture_of(c.seed_text, c.band, c.h, c.w);
    ASSERT_EQ(got.height, c.h) << name;
    ASSERT_EQ(got.width, c.w) << name;
    // Stops the test on a wrong size, since the loop below indexes both arrays by the length of
    // the expected one.
    ASSERT_EQ(got.data.size(), c.want.size()) << name;
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(got.data[i], c.want[i], 1e-6) << name << " sample " << i;
  }
}

// These sizes are too large to list in full, so each is held by two totals over all samples and
// three pixels at known places. The totals notice a change anywhere, and the pixels notice values
// that are right but in the wrong position.
TEST(TargetTexture, LargerSizesMatchNumpy) {
  struct Point {
    int y, x;
    float rgb[3];
  };
  struct Case {
    const char* seed_text;
    stages::Band band;
    int h, w;
    // Sum and sum of squares over all h × w × 3 samples. For 40 × 33 that is 3960 samples, so
    // 1605.97 means a mean square of about 0.41.
    double sum, sum_sq;
    Point points[3];
  };
  // The points are row h / 2 with column w / 3, then the last pixel, then the first pixel of the
  // second row. For 40 × 33 these are (20, 11), (39, 32) and (1, 0); the last one moves if rows
  // and columns are mixed up or the row length is wrong.
  const Case cases[] = {
      {"glaze:my style", kGlaze, 40, 33, -7.089010416530073, 1605.967953863097, {{20, 11, {-0x1.63f88c0000000p-3, 0x1.e25d960000000p-3, -0x1.0972540000000p-1}}, {39, 32, {-0x1.daa1f40000000p-2, 0x1.e6a8cc0000000p-1, -0x1.8acfa80000000p-5}}, {1, 0, {-0x1.b26ea20000000p-1, 0x1.c354120000000p-2, 0x1.c575320000000p-1}}}},
      {"nightshade:default", kNightshade, 24, 17, 0.01713190320879221, 600.5738723621437, {{12, 5, {0x1.a23d1c0000000p-1, -0x1.18f55a0000000p-4, 0x1.c792760000000p-1}}, {23, 16, {-0x1.ba61340000000p-1, 0x1.9984d60000000p-2, -0x1.c5d0ea0000000p-1}}, {1, 0, {-0x1.79379a0000000p-1, -0x1.3987b00000000p-2, -0x1.c9429a0000000p-1}}}},
      {"nightshade:my style", kNightshade, 9, 64, 9.504505192860961, 823.7448680411795, {{4, 21, {-0x1.bb717c0000000p-1, -0x1.da0c7e0000000p-1, 0x1.7a961a0000000p-1}}, {8, 63, {0x1.2cb74c0000000p-1, 0x1.5935560000000p-1, 0x1.bc35420000000p-2}}, {1, 0, {0x1.6ee4900000000p-1, 0x1.682d120000000p-1, 0x1.45fc540000000p-2}}}},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.seed_text) + " " + std::to_string(c.h) + "x" + std::to_string(c.w);
    const Image got = texture_of(c.seed_text, c.band, c.h, c.w);
    double sum = 0, sum_sq = 0;
    for (float v : got.data) {
      sum += v;
      // Widening one factor first makes the product of two floats exact in double, so only the
      // additions round.
      sum_sq += double(v) * v;
      // The bound includes 1 because a tanh close to it rounds to exactly 1 as a float. A NaN
      // fails here too, since its comparison is false.
      ASSERT_LE(std::fabs(v), 1.0f) << name;
    }
    // Tighter than the per-sample tolerance: 3960 samples each off by 1e-6 in the same direction
    // would shift the sum by about 0.004, so a small common bias shows here first.
    EXPECT_NEAR(sum, c.sum, 1e-4) << name;
    EXPECT_NEAR(sum_sq, c.sum_sq, 1e-4) << name;
    for (const auto& p : c.points)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(got.at(p.y, p.x, ch), p.rgb[ch], 1e-6) << name << " at " << p.y << "," << p.x << "," << ch;
  }
}

// With one method joint_texture returns the texture as target_texture made it, without the mixing
// and second tanh, and passes the ε through as the scale. Both sides run the same code from the
// same seed, so equality is exact. The empty target stands for "default" in the seed text.
TEST(JointTexture, OneMethodIsItsTextureAndEps) {
  const EpsMap eps{{"glaze", 0.05}, {"nightshade", 0.08}};
  struct Case {
    std::vector<std::string> methods;
    const char* seed_text;
    stages::Band band;
    double scale;
  };
  const Case cases[] = {
      {{"glaze"}, "glaze:default", kGlaze, 0.05},
      {{"nightshade"}, "nightshade:default", kNightshade, 0.08},
  };
  for (const auto& c : cases) {
    const JointTexture joint = joint_texture(c.methods, "", 6, 7, eps);
    EXPECT_EQ(joint.scale, c.scale) << c.seed_text;
    EXPECT_EQ(joint.texture.data, texture_of(c.seed_text, c.band, 6, 7).data) << c.seed_text;
  }
}

// The empty ε map does no harm here, because an ε is looked up only for a method that was chosen.
// The size must still be positive, as it is checked before the methods are.
TEST(JointTexture, NoMethodGivesNoTexture) {
  const JointTexture joint = joint_texture({}, "x", 4, 4, {});
  EXPECT_TRUE(joint.texture.data.empty());
  EXPECT_EQ(joint.scale, 0.0);
}

// The mix is S = 0.05 · glaze + 0.10 · nightshade, divided by one σ taken over all 36 samples of
// the three channels together, unlike target_texture, which gives each plane its own σ. The scale
// is the larger ε, not the sum.
TEST(JointTexture, BothMethodsMixByTheirEps) {
  const std::vector<float> want = {0x1.c1e6240000000p-1, -0x1.87a7e80000000p-1, 0x1.62a6f40000000p-1, 0x1.c1e6240000000p-1, -0x1.fbcc540000000p-2, 0x1.00a99a0000000p-1, 0x1.c1e6240000000p-1, -0x1.94c5460000000p-1, 0x1.b83a9c0000000p-2, 0x1.c1e6240000000p-1, -0x1.be5d4a0000000p-1, 0x1.c66b8a0000000p-2, 0x1.c1e6240000000p-1, -0x1.87a7e80000000p-1, 0x1.62a6f60000000p-1, 0x1.c1e6240000000p-1, -0x1.fbcc540000000p-2, 0x1.00a99c0000000p-1, 0x1.c1e6240000000p-1, -0x1.94c5460000000p-1, 0x1.b83a9c0000000p-2, 0x1.c1e6240000000p-1, -0x1.be5d4a0000000p-1, 0x1.c66b8a0000000p-2, 0x1.c1e6240000000p-1, -0x1.87a7e80000000p-1, 0x1.62a6f60000000p-1, 0x1.c1e6240000000p-1, -0x1.fbcc540000000p-2, 0x1.00a99c0000000p-1, 0x1.c1e6240000000p-1, -0x1.94c5460000000p-1, 0x1.b83a9c0000000p-2, 0x1.c1e6240000000p-1, -0x1.be5d4a0000000p-1, 0x1.c66b8a0000000p-2};
  const JointTexture joint = joint_texture({"glaze", "nightshade"}, "", 3, 4, {{"glaze", 0.05}, {"nightshade", 0.10}});
  EXPECT_EQ(joint.scale, 0.10);
  ASSERT_EQ(joint.texture.data.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(joint.texture.data[i], want[i], 1e-6) << "sample " << i;
  // Each texture takes its own method's ε, whatever order the ids come in.
  const JointTexture swapped = joint_texture({"nightshade", "glaze"}, "", 3, 4, {{"glaze", 0.05}, {"nightshade", 0.10}});
  // Exact equality holds because joint_texture walks the catalogue and only searches the caller's
  // list, so both calls perform the same operations in the same order.
  EXPECT_EQ(swapped.texture.data, joint.texture.data);
  EXPECT_EQ(swapped.scale, 0.10);
}

// A factor common to both ε values multiplies S and σ_S alike and cancels in S / σ_S, so 0.05 and
// 0.12 give the same texture and differ only in the scale. The products and sums still round
// differently for each ε, hence a tolerance for the samples.
TEST(JointTexture, EqualEpsDoesNotChangeTheTexture) {
  const std::vector<std::string> both = {"glaze", "nightshade"};
  const JointTexture a = joint_texture(both, "t", 8, 9, {{"glaze", 0.05}, {"nightshade", 0.05}});
  const JointTexture b = joint_texture(both, "t", 8, 9, {{"glaze", 0.12}, {"nightshade", 0.12}});
  EXPECT_EQ(a.scale, 0.05);
  EXPECT_EQ(b.scale, 0.12);
  ASSERT_EQ(a.texture.data.size(), b.texture.data.size());
  for (std::size_t i = 0; i < a.texture.data.size(); ++i)
    EXPECT_NEAR(a.texture.data[i], b.texture.data[i], 1e-6) << "sample " << i;
}

// The target enters only through the seed text, so another target means other noise. The repeated
// call with "a" also shows that building the textures on several threads leaves the result
// unchanged, each thread drawing from a generator of its own.
TEST(JointTexture, EmptyTargetIsDefaultAndSizeMatters) {
  const std::vector<std::string> both = {"glaze", "nightshade"};
  const EpsMap eps{{"glaze", 0.05}, {"nightshade", 0.07}};
  EXPECT_EQ(joint_texture(both, "", 5, 6, eps).texture.data, joint_texture(both, "default", 5, 6, eps).texture.data);
  EXPECT_NE(joint_texture(both, "", 5, 6, eps).texture.data, joint_texture(both, "other", 5, 6, eps).texture.data);
  EXPECT_EQ(joint_texture(both, "a", 5, 6, eps).texture.data, joint_texture(both, "a", 5, 6, eps).texture.data);
}

// A single pixel has no spread. With target "t17" the two methods' ±1 planes
// cancel in every channel, so the literal tanh(S / σ_S) would be 0/0; with "t1"
// they agree and S / σ_S is -infinity.
TEST(JointTexture, SinglePixelNeverGivesNaN) {
  const std::vector<std::string> both = {"glaze", "nightshade"};
  // The ε values must be equal for "t17" to cancel: 0.05 − 0.05 is exactly 0, whose sign is 0.
  // With 0.05 and 0.07 a remainder of 0.02 would be left and the result would be ±1. For "t1" the
  // sum is −0.1 in every channel, giving −1.
  const EpsMap eps{{"glaze", 0.05}, {"nightshade", 0.05}};
  struct Case {
    const char* target;
    float want;
  };
  for (const Case& c : {Case{"t17", 0.0f}, Case{"t1", -1.0f}}) {
    const JointTexture joint = joint_texture(both, c.target, 1, 1, eps);
    ASSERT_EQ(joint.texture.data.size(), 3u);
    for (float v : joint.texture.data) EXPECT_EQ(v, c.want) << c.target;
  }
}

// Each call has a single cause to fail. The first has its ε but a height of 0; the second has a
// valid size but no ε for nightshade, which is noticed while the methods are collected, before a
// texture is built.
TEST(JointTexture, RejectsBadArguments) {
  EXPECT_THROW(joint_texture({"glaze"}, "", 0, 4, {{"glaze", 0.05}}), ValueError);
  EXPECT_THROW(joint_texture({"glaze", "nightshade"}, "", 4, 4, {{"glaze", 0.05}}), ValueError);
}

// A seven-step pattern plus a ramp of 0.1 per row; (y = 1, x = 2) gives 13 % 7 = 6, so 6/7 + 0.1 ≈
// 0.957. Seven neighbours in a row or column hit each step once and average 3/7, so many expected
// means can be checked by hand: row 3 of the 8 × 9 case averages rows 0 to 6, giving 3/7 + 0.3 ≈
// 0.7286 throughout.
Plane box_fixture(int h, int w) {
  Plane p(h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(y, x) = static_cast<float>(((x * 5 + y * 3) % 7) / 7.0 + 0.1 * y);
  return p;
}

// Lines of 1, 2 and 3 samples reflect periodically; 8 × 9 has an interior.
TEST(TextureMap, BoxMatchesScipyUniformFilter) {
  struct Case {
    int h, w;
    std::vector<float> want;
  };
  // The 1 × 2 case shows the periodic reflection. Its samples are 0 and 5/7, and the window around
  // the first reads indices 1 1 0 0 1 1 0, so the mean is 4 · (5/7) / 7 ≈ 0.408; around the second
  // it holds index 1 three times, giving about 0.306.
  const Case cases[] = {
      {1, 1, {0x0.0p+0}},
      {1, 2, {0x1.a1f58e0000000p-2, 0x1.39782a0000000p-2}},
      {2, 1, {0x1.354a300000000p-2, 0x1.cfef480000000p-3}},
      {1, 3, {0x1.8d0fac0000000p-2, 0x1.b6db6e0000000p-2, 0x1.4e5e0a0000000p-2}},
      {2, 5, {0x1.f15f160000000p-2, 0x1.dc79360000000p-2, 0x1.f15f160000000p-2, 0x1.03227c0000000p-1, 0x1.227b4c0000000p-1, 0x1.cdd84a0000000p-2, 0x1.cdd84a0000000p-2, 0x1.e2be2c0000000p-2, 0x1.f7a40c0000000p-2, 0x1.1b2ad80000000p-1}},
      {8, 9, {0x1.1d41d40000000p-1, 0x1.1d41d40000000p-1, 0x1.1d41d40000000p-1, 0x1.1d41d40000000p-1, 0x1.1d41d40000000p-1, 0x1.1d41d40000000p-1, 0x1.12cee40000000p-1, 0x1.1d41d40000000p-1, 0x1.12cee40000000p-1, 0x1.2be2be0000000p-1, 0x1.2be2be0000000p-1, 0x1.2be2be0000000p-1, 0x1.2be2be0000000p-1, 0x1.2be2be0000000p-1, 0x1.2be2be0000000p-1, 0x1.216fce0000000p-1, 0x1.216fce0000000p-1, 0x1.16fcde0000000p-1, 0x1.4924920000000p-1, 0x1.4924920000000p-1, 0x1.4924920000000p-1, 0x1.4924920000000p-1, 0x1.4924920000000p-1, 0x1.4924920000000p-1, 0x1.4924920000000p-1, 0x1.4924920000000p-1, 0x1.3eb1a20000000p-1, 0x1.7507500000000p-1, 0x1.7507500000000p-1, 0x1.7507500000000p-1, 0x1.7507500000000p-1, 0x1.7507500000000p-1, 0x1.7507500000000p-1, 0x1.7507500000000p-1, 0x1.7507500000000p-1, 0x1.7507500000000p-1, 0x1.a83a840000000p-1, 0x1.a83a840000000p-1, 0x1.a83a840000000p-1, 0x1.a83a840000000p-1, 0x1.a83a840000000p-1, 0x1.a83a840000000p-1, 0x1.a83a840000000p-1, 0x1.a83a840000000p-1, 0x1.a83a840000000p-1, 0x1.c9aa500000000p-1, 0x1.d41d420000000p-1, 0x1.d41d420000000p-1, 0x1.d41d420000000p-1, 0x1.d41d420000000p-1, 0x1.d41d420000000p-1, 0x1.de90320000000p-1, 0x1.de90320000000p-1, 0x1.d41d420000000p-1, 0x1.dc79360000000p-1, 0x1.e6ec260000000p-1, 0x1.e6ec260000000p-1, 0x1.f15f160000000p-1, 0x1.f15f160000000p-1, 0x1.f15f160000000p-1, 0x1.fbd2060000000p-1, 0x1.f15f160000000p-1, 0x1.f15f160000000p-1, 0x1.f58d0e0000000p-1, 0x1.0000000000000p+0, 0x1.f58d100000000p-1, 0x1.0000000000000p+0, 0x1.0000000000000p+0, 0x1.0000000000000p+0, 0x1.0a72f00000000p+0, 0x1.0539780000000p+0, 0x1.0539780000000p+0}},
  };
  for (const auto& c : cases) {
    const Plane got = box7(box_fixture(c.h, c.w));
    ASSERT_EQ(got.data.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i)
      EXPECT_NEAR(got.data[i], c.want[i], 2e-7) << c.h << "x" << c.w << " sample " << i;
  }
}

// The channels carry the same eleven-step pattern at different offsets, so wrong luma weights or
// swapped channels change the mask. k sets the contrast and 0.01 · i adds a slope along the row.
// With k = 0.1, (y = 1, i = 2, c = 1) gives 32 % 11 = 10, so 0.1 + 0.2 + 0.02 = 0.32.
Image map_fixture(int h, int w, float k) {
  Image x(h, w, 3);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < 3; ++c)
        x.at(y, i, c) = static_cast<float>(((i * 7 + y * 13 + c * 5) % 11) / 10.0 * k + 0.2 + 0.01 * i);
  return x;
}

TEST(TextureMap, MatchesNumpy) {
  struct Case {
    int h, w;
    float contrast;
    std::vector<float> want;
  };
  // The contrasts keep the mask below its upper limit of 1, and at 0.05 some samples reach the
  // lower limit of 0.25. The widths matter as well: where the four-at-a-time SSE2 loop is built,
  // it covers widths 4 and 8 completely, while width 11 leaves three samples to the scalar loop.
  const Case cases[] = {
      {5, 4, 0.1f, {0x1.9cdc140000000p-2, 0x1.afbd9a0000000p-2, 0x1.ba2cce0000000p-2, 0x1.a2cdd80000000p-2, 0x1.9d7cca0000000p-2, 0x1.abd6fc0000000p-2, 0x1.b8b2f20000000p-2, 0x1.99c8600000000p-2, 0x1.8ab3020000000p-2, 0x1.a7166e0000000p-2, 0x1.a9f28c0000000p-2, 0x1.8bfbd60000000p-2, 0x1.a2a3d00000000p-2, 0x1.c8d4820000000p-2, 0x1.cde5f40000000p-2, 0x1.a136340000000p-2, 0x1.8e32f60000000p-2, 0x1.b38ac20000000p-2, 0x1.ba5cbc0000000p-2, 0x1.9023fe0000000p-2}},
      {9, 8, 0.05f, {0x1.22f7dc0000000p-2, 0x1.4a23c00000000p-2, 0x1.8f5fe00000000p-2, 0x1.b3dc780000000p-2, 0x1.bb0ebc0000000p-2, 0x1.8d317a0000000p-2, 0x1.4aad280000000p-2, 0x1.2383f40000000p-2, 0x1.2452dc0000000p-2, 0x1.496a2a0000000p-2, 0x1.9d4a780000000p-2, 0x1.b52af00000000p-2, 0x1.b253e80000000p-2, 0x1.8bc74c0000000p-2, 0x1.4e577a0000000p-2, 0x1.19216a0000000p-2, 0x1.1e65b80000000p-2, 0x1.584dd80000000p-2, 0x1.9b4d9c0000000p-2, 0x1.b8cf140000000p-2, 0x1.c7bdbc0000000p-2, 0x1.9d07ac0000000p-2, 0x1.5469d20000000p-2, 0x1.25c8da0000000p-2, 0x1.1b2a6c0000000p-2, 0x1.5598740000000p-2, 0x1.9d34b20000000p-2, 0x1.bc17da0000000p-2, 0x1.b77ed60000000p-2, 0x1.860b480000000p-2, 0x1.43c6cc0000000p-2, 0x1.0bb74e0000000p-2, 0x1.091bec0000000p-2, 0x1.4df6820000000p-2, 0x1.a0f4820000000p-2, 0x1.ba47f20000000p-2, 0x1.ac3cd80000000p-2, 0x1.7ce85a0000000p-2, 0x1.2aee2c0000000p-2, 0x1.0000000000000p-2, 0x1.004a260000000p-2, 0x1.4b0d440000000p-2, 0x1.9098e40000000p-2, 0x1.b6c15e0000000p-2, 0x1.bc16f40000000p-2, 0x1.8fb9fa0000000p-2, 0x1.33d09c0000000p-2, 0x1.00f7280000000p-2, 0x1.0525f60000000p-2, 0x1.45a69a0000000p-2, 0x1.8ccdba0000000p-2, 0x1.b633f80000000p-2, 0x1.bf4b3e0000000p-2, 0x1.928aee0000000p-2, 0x1.3ad9e40000000p-2, 0x1.0856bc0000000p-2, 0x1.0000000000000p-2, 0x1.2db7680000000p-2, 0x1.8414880000000p-2, 0x1.ab028c0000000p-2, 0x1.c2e7c40000000p-2, 0x1.9eca020000000p-2, 0x1.3a48ee0000000p-2, 0x1.0000000000000p-2, 0x1.0000000000000p-2, 0x1.2eb5880000000p-2, 0x1.83bf780000000p-2, 0x1.b5b6d80000000p-2, 0x1.c42b1c0000000p-2, 0x1.93bf800000000p-2, 0x1.399f7c0000000p-2, 0x1.00dfce0000000p-2}},
      {3, 11, 0.2f, {0x1.3934980000000p-1, 0x1.36ca520000000p-1, 0x1.4d39aa0000000p-1, 0x1.526f120000000p-1, 0x1.8097020000000p-1, 0x1.9d153a0000000p-1, 0x1.87c96a0000000p-1, 0x1.9354f20000000p-1, 0x1.7b35280000000p-1, 0x1.3eef0c0000000p-1, 0x1.448c3a0000000p-1, 0x1.458ef60000000p-1, 0x1.3079c80000000p-1, 0x1.5687960000000p-1, 0x1.54d7e80000000p-1, 0x1.7595fc0000000p-1, 0x1.8685c20000000p-1, 0x1.8743100000000p-1, 0x1.8b715a0000000p-1, 0x1.6fd19a0000000p-1, 0x1.4e4f1a0000000p-1, 0x1.4bebe80000000p-1, 0x1.43eb3c0000000p-1, 0x1.3aa99a0000000p-1, 0x1.54c8f20000000p-1, 0x1.5a2bc80000000p-1, 0x1.912e0c0000000p-1, 0x1.8ffe400000000p-1, 0x1.87a83a0000000p-1, 0x1.a064840000000p-1, 0x1.7b24d00000000p-1, 0x1.4c6fc20000000p-1, 0x1.4d0a3c0000000p-1}},
  };
  // q − μ² cancels about three digits, so single-precision rounding shows in the sixth digit.
  for (const auto& c : cases) {
    const Plane got = texture_map(map_fixture(c.h, c.w, c.contrast));
    ASSERT_EQ(got.data.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i)
      EXPECT_NEAR(got.data[i], c.want[i], 1e-5) << c.h << "x" << c.w << " sample " << i;
  }
}

// Both limits are compared exactly, because a clamped value is the limit itself. On flat grey the
// variance is zero up to rounding; a slightly negative one is raised to 0 before the square root,
// and σ stays far below 0.0125, the level at which σ / 0.05 reaches 0.25.
TEST(TextureMap, FlatIsAQuarterAndStrongContrastIsOne) {
  for (float grey : {0.0f, 0.5f, 1.0f}) {
    const Plane m = texture_map(Image(6, 9, 3, grey));
    for (float v : m.data) EXPECT_EQ(v, 0.25f) << "grey " << grey;
  }
  // Luma alternates between 0 and about 1, so a 7 × 7 window holds 24 or 25 bright samples out of
  // 49. The variance is then close to 0.25 and σ to 0.5, which over 0.05 is about 10 and is
  // clipped to 1.
  Image checker(10, 10, 3);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      for (int c = 0; c < 3; ++c) checker.at(y, x, c) = float((x + y) % 2);
  for (float v : texture_map(checker).data) EXPECT_EQ(v, 1.0f);
}

}  // namespace
}  // namespace larkvane::image_shield
