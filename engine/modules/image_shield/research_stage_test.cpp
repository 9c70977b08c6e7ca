/*
 * Checks the letterbox geometry, then runs whole research stages against a fake adapter driven by
 * a small shell script. A test writes a flat want.png, the script copies it to the output path,
 * and the expected samples follow from the difference between that value and the canvas sent.
 * OwnTemp redirects TMPDIR so that leftover files can be seen, and Reports records the progress
 * calls.
 */
#include "modules/image_shield/research_stage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "modules/errors.hpp"
#include "modules/image_shield/quantise.hpp"
#include "modules/stages/fake_adapters.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::image_shield {
namespace {

namespace fs = std::filesystem;
using stages::testing::FakeResearch;
using stages::testing::plan_of;
using stages::testing::Reports;

Image gradient(int h, int w) {
  // Samples climb from 0 to 1 in steps of 1/250 and restart after 251. A 512-wide row has 1536
  // samples and 1536 % 251 = 30, so neighbouring rows differ and a misplaced row shows up.
  Image x(h, w, 3);
  for (std::size_t i = 0; i < x.data.size(); ++i) x.data[i] = float(i % 251) / 250.0f;
  return x;
}

TEST(Letterbox, PlacementOnTheCanvas) {
  struct Case {
    int w, h;
    int nh, nw, top, left;
  };
  // For 640 × 427 the scale is 0.8: 341.6 rounds to 342 rows and (512 − 342) / 2 = 85. For 1024 ×
  // 5 the height is exactly 2.5, which nearbyint rounds to the even 2. For 100 × 37 the 323 spare
  // rows split into 161 above and 162 below.
  const Case cases[] = {
      {640, 427, 342, 512, 85, 0}, {100, 37, 189, 512, 161, 0}, {1024, 5, 2, 512, 255, 0},
      {2000, 1, 1, 512, 255, 0},   {37, 100, 512, 189, 0, 161}, {256, 256, 512, 512, 0, 0},
  };
  for (const auto& c : cases) {
    const Letterbox box = letterbox(gradient(c.h, c.w));
    const std::string label = std::to_string(c.w) + " x " + std::to_string(c.h);
    EXPECT_EQ(box.nh, c.nh) << label;
    EXPECT_EQ(box.nw, c.nw) << label;
    EXPECT_EQ(box.top, c.top) << label;
    EXPECT_EQ(box.left, c.left) << label;
    EXPECT_EQ(box.canvas.height, 512) << label;
    EXPECT_EQ(box.canvas.width, 512) << label;
    // In the cases with top = 0 the image fills all 512 rows, so row top + nh would lie past the
    // canvas.
    if (c.top > 0) {
      EXPECT_EQ(box.canvas.at(0, 0, 0), 128) << label;
      EXPECT_EQ(box.canvas.at(c.top + c.nh, 0, 2), 128) << label;  // first row of the bottom margin
    }
  }
}

// A longer side of 512 makes the scale exactly 1, so each canvas sample must equal to_byte of its
// source, starting at row (512 − 300) / 2 = 106.
TEST(Letterbox, LongSideOf512IsNotResampled) {
  const Image x = gradient(300, 512);
  const Letterbox box = letterbox(x);
  ASSERT_EQ(box.top, 106);
  for (int r = 0; r < 300; ++r)
    for (int i = 0; i < 512 * 3; ++i) ASSERT_EQ(box.canvas.row(106 + r)[i], to_byte(x.row(r)[i])) << "row " << r;
}

// The adapter answers with want.png from its working folder.
const char* ANSWER = "cp want.png \"$4\"\n";

// Must run before the stage does, since ANSWER only copies the file written here.
void answer(const FakeResearch& research, int size, std::uint8_t value) {
  encode_png((research.src("mist") / "want.png").string(), {size, size, 3, {}},
             [&](int, std::uint8_t* row) { std::fill(row, row + size * 3, value); });
}

// Holds TMPDIR on a folder of its own, to see what the stages leave there.
struct OwnTemp {
  // The member order matters: the folder is created while TMPDIR still has its old value, and
  // saved reads that value before the constructor body replaces it.
  TempDir dir{"lv-tmp-"};
  std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  OwnTemp() { ::setenv("TMPDIR", dir.path().c_str(), 1); }
  ~OwnTemp() {
    if (saved.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", saved.c_str(), 1);
    }
  }
  bool empty() const { return fs::is_empty(dir.path()); }
};

TEST(ImageStage, WholeChangeHeldWithinTheStageEpsilon) {
  FakeResearch research({{"mist", "image", "Mist", ANSWER}});
  answer(research, 512, 255);  // the adapter pushes every sample up as far as it goes
  OwnTemp temp;
  const Image x0(3, 4, 3, 0.5f);
  Image x = x0;
  for (float& v : x.data) v += 0.1f;  // an earlier change larger than this stage's ε
  Reports reports;
  // The canvas carries about 0.6 and comes back as 1.0, so the unclamped result would be 1.0. The
  // expected 0.55 also shows that the method's own 0.05 wins over the general 0.2, which would
  // give 0.7.
  Image y = run_research(plan_of("image", {"mist"}, 0.2, {{"mist", 0.05}}), x0, x, reports.callback());
  for (float v : y.data) EXPECT_FLOAT_EQ(v, 0.55f);
  EXPECT_TRUE(temp.empty());
  EXPECT_EQ(reports.calls, (std::vector<std::pair<double, std::string>>{{60, "Mist \u00b7 0%"}}));
}

TEST(ImageStage, ChangeComesBackAtFullSize) {
  FakeResearch research({{"mist", "image", "Mist", ANSWER}});
  answer(research, 512, 138);  // +10 levels everywhere, the grey margin too
  const Image x0(20, 1024, 3, 128.0f / 255.0f);
  Reports reports;
  // A change of 10/255 ≈ 0.039 is well inside ε = 0.2, so no clamp hides an error in the scaling.
  Image y = run_research(plan_of("image", {"mist"}, 0.2), x0, x0, reports.callback());
  ASSERT_EQ(y.height, 20);
  ASSERT_EQ(y.width, 1024);
  // A 10 × 512 change scaled back to 20 × 1024: still 10 levels at every sample.
  for (float v : y.data) ASSERT_NEAR(v, 138.0f / 255.0f, 1e-6f);
}

TEST(ImageStage, BadAnswers) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"wrong size", ANSWER},
      {"no output", "exit 0\n"},
      {"not an image", "echo text > \"$4\"\n"},
      {"adapter fails", "echo 'CUDA out of memory' >&2\nexit 1\n"},
  };
  for (const auto& c : cases) {
    FakeResearch research({{"mist", "image", "Mist", c.script}});
    // The 256 × 256 picture is written for every case, but only the ANSWER script uses it.
    answer(research, 256, 0);
    OwnTemp temp;
    Reports reports;
    const Image x0(8, 8, 3, 0.5f);
    std::string text;
    try {
      run_research(plan_of("image", {"mist"}), x0, x0, reports.callback());
    } catch (const OsError& e) {
      text = e.system_text();
    } catch (const std::exception& e) {
      text = e.what();
    }
    const std::string expected = std::string(c.name) == "wrong size"     ? "Mist failed: its output is not 512 \u00d7 512 pixels"
                                 : std::string(c.name) == "no output"    ? "No such file or directory"
                                 : std::string(c.name) == "not an image" ? "Mist failed: its output is not a readable image"
                                                                         : "Mist failed: CUDA out of memory";
    EXPECT_EQ(text, expected) << c.name;
    // The working folder must also be gone when the stage ends by an exception.
    EXPECT_TRUE(temp.empty()) << c.name;
  }
}

TEST(ImageStage, NoResearchMethodReturnsTheSameImage) {
  Reports reports;
  Image x(2, 2, 3, 0.25f);
  // Taken before the move, so equal addresses at the end prove that the samples were passed
  // through without a copy. Here x0 refers to the moved-from x, which works because no stage runs
  // to read it.
  const float* samples = x.data.data();
  Image y = run_research(plan_of("image", {"glaze"}), x, std::move(x), reports.callback());
  EXPECT_EQ(y.data.data(), samples);
  EXPECT_TRUE(reports.calls.empty());
}

}  // namespace
}  // namespace larkvane::image_shield
