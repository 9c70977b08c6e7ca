/*
 * Checks that plan_job sorts and filters the requested methods, and that plan_stages divides the
 * progress scale among the research ones. Plans come from plan_of, with a default intensity of
 * 0.05. Each test first builds a FakeResearch, because the catalog is read from the environment it
 * sets.
 */
#include "modules/stages/stage_plan.hpp"

#include <gtest/gtest.h>

#include "modules/errors.hpp"
#include "modules/stages/fake_adapters.hpp"

namespace larkvane::stages {
namespace {

using testing::FakeResearch;
using testing::plan_of;

// Six methods are installed and "off" is only listed, so it can be planned but not staged.
// Returning the object makes no copy, so the environment stays set until the test's variable is
// destroyed.
FakeResearch four_image_two_audio() {
  return FakeResearch({{"a1", "image", "", ""}, {"a2", "image", "", ""}, {"a3", "image", "", ""}, {"a4", "image", "", ""},
                       {"s1", "audio", "", ""}, {"s2", "audio", "", ""}, {"off", "image", "", "", false}});
}

TEST(PlanStages, CatalogOrderAndRanges) {
  FakeResearch research = four_image_two_audio();
  struct Case {
    const char* media;
    std::vector<std::string> methods;
    std::vector<std::pair<std::string, double>> stages;  // method, lo
    double span;
  };
  // The expected span is the whole range over the stage count: 24 / 3 = 8 for three image methods,
  // 39 / 2 = 19.5 for two audio ones. A span of 0 stands beside empty plans, where it is not
  // compared.
  const Case cases[] = {
      {"image", {"glaze", "nightshade"}, {}, 0},
      {"image", {"a3"}, {{"a3", 60}}, 24},
      {"image", {"a2", "a1"}, {{"a1", 60}, {"a2", 72}}, 12},
      {"image", {"a4", "glaze", "a1", "a3"}, {{"a1", 60}, {"a3", 68}, {"a4", 76}}, 8},
      {"image", {"a4", "a3", "a2", "a1"}, {{"a1", 60}, {"a2", 66}, {"a3", 72}, {"a4", 78}}, 6},
      {"image", {"s1"}, {}, 0},
      {"audio", {"s1"}, {{"s1", 45}}, 39},
      {"audio", {"s2", "harmony", "s1"}, {{"s1", 45}, {"s2", 64.5}}, 19.5},
  };
  for (const auto& c : cases) {
    std::vector<Stage> plan = plan_stages(plan_of(c.media, c.methods));
    std::string label = std::string(c.media) + " with " + std::to_string(c.methods.size()) + " methods";
    ASSERT_EQ(plan.size(), c.stages.size()) << label;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].method, c.stages[i].first) << label;
      EXPECT_DOUBLE_EQ(plan[i].lo, c.stages[i].second) << label;
      EXPECT_DOUBLE_EQ(plan[i].span, c.span) << label;
    }
  }
}

// The chosen methods of the job's media in catalog order whatever the order
// given, each with its override or else the job's intensity.
TEST(PlanJob, ChosenMethodsInStageOrderWithTheirEpsilon) {
  FakeResearch research = four_image_two_audio();
  // The image column is the result of standard_of("image"). It repeats the standard list for an
  // image job, picks only nightshade from the video job, and is empty for audio.
  const struct {
    const char* media;
    std::vector<std::string> methods;
    std::vector<std::string> standard, research, image;
    const char* engine;
  } cases[] = {
      {"image", {"nightshade", "a3", "glaze", "a1"}, {"glaze", "nightshade"}, {"a1", "a3"}, {"glaze", "nightshade"},
       "research"},
      {"image", {"a2"}, {}, {"a2"}, {}, "research"},
      {"audio", {"s2", "harmony"}, {"harmony"}, {"s2"}, {}, "research"},
      {"audio", {"harmony"}, {"harmony"}, {}, {}, "standard"},
      {"video", {"vanish", "harmony", "nightshade"}, {"nightshade", "harmony", "vanish"}, {}, {"nightshade"},
       "standard"},
  };
  for (const auto& c : cases) {
    const JobPlan plan = plan_of(c.media, c.methods);
    // The label uses the first method, so a case needs at least one.
    const std::string label = std::string(c.media) + " job with " + c.methods.front() + " first";
    EXPECT_EQ(plan.standard, c.standard) << label;
    EXPECT_EQ(plan.research, c.research) << label;
    EXPECT_EQ(plan.standard_of("image"), c.image) << label;
    EXPECT_STREQ(plan.engine(), c.engine) << label;
    for (const auto& m : c.methods) EXPECT_TRUE(plan.chosen(m)) << label << ": " << m;
  }

  // One override is for a chosen method and one for nightshade, which was not requested. The
  // second must leave no entry, or nightshade would count as chosen.
  const JobPlan plan = plan_of("image", {"glaze", "a1", "a2"}, 0.05, {{"a1", 0.12}, {"nightshade", 0.2}});
  EXPECT_EQ(plan.eps, (EpsMap{{"glaze", 0.05}, {"a1", 0.12}, {"a2", 0.05}}));
  EXPECT_FALSE(plan.chosen("nightshade"));
  const std::vector<Stage> stages = plan_stages(plan);
  // Three methods give two stages, as glaze is a standard method. The stages are a1 with its
  // override and a2 with the job's intensity.
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_DOUBLE_EQ(stages[0].eps, 0.12);
  EXPECT_DOUBLE_EQ(stages[1].eps, 0.05);
}

TEST(PlanStages, UnavailableMethodFailsBeforeAnyStage) {
  FakeResearch research = four_image_two_audio();
  try {
    // plan_of itself accepts "off"; the failure comes from plan_stages, which checks availability.
    plan_stages(plan_of("image", {"a1", "off"}));
    FAIL() << "no failure";
  } catch (const EngineError& e) {
    EXPECT_STREQ(e.what(), "method 'off' is not available on this engine");
  }
}

}  // namespace
}  // namespace larkvane::stages
