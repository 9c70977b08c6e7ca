/*
 * Checks the planning of research stages from a method list and the audio stage from end to end.
 * Each test that needs adapters builds a FakeResearch, which points the process environment at a
 * temporary catalog and must stay alive while the code under test runs. The audio tests steer a
 * shell script through files in its working folder: want.wav is what it will return, and in.wav is
 * what it was given. Results are then judged by the returned samples, the warnings and the
 * recorded progress.
 */
#include "modules/stages/research.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include "modules/errors.hpp"
#include "modules/stages/fake_adapters.hpp"
#include "modules/stages/stage_plan.hpp"

namespace larkvane::stages {
namespace {

using testing::FakeMethod;
using testing::FakeResearch;
using testing::Reports;

// The method "off" is in the catalog but has no interpreter, which makes it unavailable. The
// object is built directly in the caller's variable, so its destructor, which clears the
// environment, runs only when the test ends.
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
  // Covers names that are not research methods, a method of another medium, and requests out of
  // catalog order. Two audio stages share 84 - 45 = 39 points, so each spans 19.5 and the second
  // starts at 64.5.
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
    std::vector<Stage> plan = plan_stages(c.media, c.methods, 0.05, nullptr);
    std::string label = std::string(c.media) + " with " + std::to_string(c.methods.size()) + " methods";
    ASSERT_EQ(plan.size(), c.stages.size()) << label;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].method, c.stages[i].first) << label;
      EXPECT_DOUBLE_EQ(plan[i].lo, c.stages[i].second) << label;
      EXPECT_DOUBLE_EQ(plan[i].span, c.span) << label;
    }
  }
}

// Index 0 is a1 and index 1 is a2. Only a1 is in the map, so a2 falls back to the job's 0.05, as
// a1 does with an empty map or none.
TEST(PlanStages, EpsilonFromTheMapElseTheJob) {
  FakeResearch research = four_image_two_audio();
  const EpsMap map = {{"a1", 0.12}};
  const EpsMap empty;
  EXPECT_DOUBLE_EQ(plan_stages("image", {"a1", "a2"}, 0.05, &map)[0].eps, 0.12);
  EXPECT_DOUBLE_EQ(plan_stages("image", {"a1", "a2"}, 0.05, &map)[1].eps, 0.05);
  EXPECT_DOUBLE_EQ(plan_stages("image", {"a1"}, 0.05, &empty)[0].eps, 0.05);
  EXPECT_DOUBLE_EQ(plan_stages("image", {"a1"}, 0.05, nullptr)[0].eps, 0.05);
}

// The available a1 comes first in the plan, yet the call still fails on "off": no partial plan is
// returned.
TEST(PlanStages, UnavailableMethodFailsBeforeAnyStage) {
  FakeResearch research = four_image_two_audio();
  try {
    plan_stages("image", {"a1", "off"}, 0.05, nullptr);
    FAIL() << "no failure";
  } catch (const EngineError& e) {
    EXPECT_STREQ(e.what(), "method 'off' is not available on this engine");
  }
}

void write_wav(const std::filesystem::path& path, int rate, int channels, const std::vector<float>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // The count is in frames, not samples: four interleaved values in two channels are two frames.
  sf_writef_float(f, interleaved.data(), sf_count_t(interleaved.size() / std::size_t(channels)));
  sf_close(f);
}

std::vector<float> read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<float> data(std::size_t(info.frames * info.channels));
  sf_readf_float(f, data.data(), info.frames);
  sf_close(f);
  return data;
}

// The length is taken from left, so right must not be longer, or the copy would run past its
// channel.
Signal stereo(std::vector<float> left, std::vector<float> right, int rate = 8000) {
  Signal s(2, left.size(), rate);
  std::copy(left.begin(), left.end(), s.channel(0));
  std::copy(right.begin(), right.end(), s.channel(1));
  return s;
}

// The adapter keeps its input as in.wav beside it and copies want.wav, if any, to its output.
const char* COPY_WANTED = "cp \"$2\" in.wav\n[ -f want.wav ] && cp want.wav \"$4\"\nexit 0\n";

// Left is 0.5 + 0.1 = 0.6, then 1.1 and -1.4, which clamp to 1 and -1. Right is 0.6, 0.1 and -0.9,
// so the same change moves both channels and only left reaches the limits.
TEST(AudioStage, AddsTheMonoChangeToEveryChannel) {
  FakeResearch research({{"safespeech", "audio", "SafeSpeech", COPY_WANTED}});
  // mono = (0.5, 0.0, -0.25); the adapter's change is (+0.1, +0.6, -0.9).
  write_wav(research.src("safespeech") / "want.wav", 8000, 1, {0.6f, 0.6f, -1.15f});
  Reports reports;
  std::vector<std::string> warnings;
  Signal y = run_research_audio({"safespeech"}, stereo({0.5f, 0.5f, -0.5f}, {0.5f, -0.5f, 0.0f}), 0.05,
                                reports.callback(), warnings);
  // Exact comparison works because these averages are exact in binary and the file holds floats.
  // The results below need a tolerance, since 0.6 and 0.1 are not.
  EXPECT_EQ(read_wav(research.src("safespeech") / "in.wav"), (std::vector<float>{0.5f, 0.0f, -0.25f}));
  ASSERT_EQ(y.channels, 2);
  const std::vector<float> left(y.channel(0), y.channel(0) + 3), right(y.channel(1), y.channel(1) + 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(left[i], (std::vector<float>{0.6f, 1.0f, -1.0f})[i], 1e-6) << "left " << i;
    EXPECT_NEAR(right[i], (std::vector<float>{0.6f, 0.1f, -0.9f})[i], 1e-6) << "right " << i;
  }
  EXPECT_TRUE(warnings.empty());
  // The first report sits at the start of the audio range, 45, as this is the only stage.
  EXPECT_EQ(reports.calls.front(), (std::pair<double, std::string>{45, "SafeSpeech \u00b7 0%"}));
}

// Without a want.wav the script still exits with 0 but writes no output, which is the case the
// stage treats as a skip.
TEST(AudioStage, NothingWrittenKeepsTheAudioWithAWarning) {
  FakeResearch research({{"safespeech", "audio", "SafeSpeech", COPY_WANTED}});
  Reports reports;
  std::vector<std::string> warnings;
  Signal y = run_research_audio({"safespeech"}, stereo({0.25f}, {-0.25f}), 0.05, reports.callback(), warnings);
  EXPECT_EQ(std::vector<float>(y.data.begin(), y.data.end()), (std::vector<float>{0.25f, -0.25f}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"SafeSpeech skipped: no English speech found."}));
}

TEST(AudioStage, OutputThatDoesNotMatch) {
  struct Case {
    const char* name;
    int rate, channels;
    std::vector<float> samples;
  };
  // Each case breaks one property against an input of two frames at 8000 Hz in mono. The
  // two-channel case has four samples, so its frame count still matches and only the channel count
  // is wrong.
  const Case cases[] = {
      {"other rate", 16000, 1, {0, 0}},
      {"two channels", 8000, 2, {0, 0, 0, 0}},
      {"shorter", 8000, 1, {0}},
      {"longer", 8000, 1, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    // A new set-up per case, so that no want.wav is left from the case before.
    FakeResearch research({{"safespeech", "audio", "SafeSpeech", COPY_WANTED}});
    write_wav(research.src("safespeech") / "want.wav", c.rate, c.channels, c.samples);
    Reports reports;
    std::vector<std::string> warnings;
    try {
      run_research_audio({"safespeech"}, stereo({0, 0}, {0, 0}), 0.05, reports.callback(), warnings);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const EngineError& e) {
      EXPECT_STREQ(e.what(), "SafeSpeech failed: the output does not match the input") << c.name;
    }
  }
}

TEST(AudioStage, FiveMinutesAtMost) {
  FakeResearch research({{"safespeech", "audio", "SafeSpeech", COPY_WANTED}});
  Reports reports;
  std::vector<std::string> warnings;
  // A rate of 10 Hz makes five minutes only 3000 frames. The accepted run has no want.wav and ends
  // as a skip, which does not throw.
  Signal limit(1, 300 * 10, 10);
  EXPECT_NO_THROW(run_research_audio({"safespeech"}, limit, 0.05, reports.callback(), warnings));
  // Traces of the accepted run are cleared, so the last two checks show that the rejected one
  // neither reported progress nor started the adapter.
  std::filesystem::remove(research.src("safespeech") / "in.wav");
  reports.calls.clear();
  Signal over(1, 300 * 10 + 1, 10);
  try {
    run_research_audio({"safespeech"}, over, 0.05, reports.callback(), warnings);
    FAIL() << "no failure";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "SafeSpeech supports up to 5 minutes of audio.");
  }
  EXPECT_TRUE(reports.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(research.src("safespeech") / "in.wav"));
}

TEST(AudioStage, NoResearchMethodReturnsTheSameSamples) {
  Reports reports;
  std::vector<std::string> warnings;
  Signal x = stereo({0.5f}, {0.25f});
  // Taken before the move. Finding the same address afterwards proves that the buffer was passed
  // through and not copied.
  const float* samples = x.data.data();
  Signal y = run_research_audio({"harmony"}, std::move(x), 0.05, reports.callback(), warnings);
  EXPECT_EQ(y.data.data(), samples);
  EXPECT_TRUE(reports.calls.empty());
}

}  // namespace
}  // namespace larkvane::stages
