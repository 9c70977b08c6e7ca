/*
 * Runs run_research against a fake adapter, a shell script that keeps a copy of the input it was
 * given and answers with a prepared want.wav, or with nothing. Each test places that answer first,
 * runs a plan, then looks at the returned samples, the warnings, the progress reports and the kept
 * in.wav. The WAV helpers call libsndfile directly, so the expectations do not depend on the
 * module's own reader and writer.
 */
#include "modules/audio_shield/research_stage.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "modules/errors.hpp"
#include "modules/stages/fake_adapters.hpp"

namespace larkvane::audio_shield {
namespace {

using stages::testing::FakeResearch;
using stages::testing::plan_of;
using stages::testing::Reports;

// The frame count comes from dividing the sample count by the channels, so four samples in two
// channels make two frames. The samples are stored as floats, unrounded.
void write_wav(const std::filesystem::path& path, int rate, int channels, const std::vector<float>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  sf_writef_float(f, interleaved.data(), sf_count_t(interleaved.size() / std::size_t(channels)));
  sf_close(f);
}

// Returns the samples interleaved; for the mono files read here that is simply their order in
// time.
std::vector<float> read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<float> data(std::size_t(info.frames * info.channels));
  sf_readf_float(f, data.data(), info.frames);
  sf_close(f);
  return data;
}

// The left channel sets the frame count, so right must not be longer, or the second copy would run
// past the signal's end.
Signal stereo(std::vector<float> left, std::vector<float> right, int rate = 8000) {
  Signal s(2, left.size(), rate);
  std::copy(left.begin(), left.end(), s.channel(0));
  std::copy(right.begin(), right.end(), s.channel(1));
  return s;
}

// The adapter keeps its input as in.wav beside it and copies want.wav, if any, to its output.
const char* COPY_WANTED = "cp \"$2\" in.wav\n[ -f want.wav ] && cp want.wav \"$4\"\nexit 0\n";

TEST(AudioStage, AddsTheMonoChangeToEveryChannel) {
  FakeResearch research({{"safespeech", "audio", "SafeSpeech", COPY_WANTED}});
  // mono = (0.5, 0.0, -0.25); the adapter's change is (+0.1, +0.6, -0.9).
  write_wav(research.src("safespeech") / "want.wav", 8000, 1, {0.6f, 0.6f, -1.15f});
  Reports reports;
  std::vector<std::string> warnings;
  Signal y = run_research(plan_of("audio", {"safespeech"}), stereo({0.5f, 0.5f, -0.5f}, {0.5f, -0.5f, 0.0f}),
                          reports.callback(), warnings);
  // Exact comparison works because 0.5, 0.0 and -0.25 have exact float values and the file stores
  // floats.
  EXPECT_EQ(read_wav(research.src("safespeech") / "in.wav"), (std::vector<float>{0.5f, 0.0f, -0.25f}));
  ASSERT_EQ(y.channels, 2);
  const std::vector<float> left(y.channel(0), y.channel(0) + 3), right(y.channel(1), y.channel(1) + 3);
  for (int i = 0; i < 3; ++i) {
    // Left is 0.5 + 0.1 = 0.6, then 0.5 + 0.6 = 1.1 clamped to 1.0, then -0.5 - 0.9 = -1.4 clamped
    // to -1.0. The tolerance absorbs the rounding of decimal fractions such as 0.6.
    EXPECT_NEAR(left[i], (std::vector<float>{0.6f, 1.0f, -1.0f})[i], 1e-6) << "left " << i;
    // The right channel gets the same changes without reaching a bound: 0.5 + 0.1, -0.5 + 0.6 and
    // 0.0 - 0.9.
    EXPECT_NEAR(right[i], (std::vector<float>{0.6f, 0.1f, -0.9f})[i], 1e-6) << "right " << i;
  }
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(reports.calls.front(), (std::pair<double, std::string>{45, "SafeSpeech \u00b7 0%"}));
}

// No want.wav is placed, so the script copies nothing to its output yet still exits with 0: a
// missing output after a successful run is a skip, not an error.
TEST(AudioStage, NothingWrittenKeepsTheAudioWithAWarning) {
  FakeResearch research({{"safespeech", "audio", "SafeSpeech", COPY_WANTED}});
  Reports reports;
  std::vector<std::string> warnings;
  Signal y = run_research(plan_of("audio", {"safespeech"}), stereo({0.25f}, {-0.25f}), reports.callback(), warnings);
  // The data holds one channel after the other, so the single left sample precedes the right one.
  EXPECT_EQ(std::vector<float>(y.data.begin(), y.data.end()), (std::vector<float>{0.25f, -0.25f}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"SafeSpeech skipped: no English speech found."}));
}

TEST(AudioStage, OutputThatDoesNotMatch) {
  struct Case {
    const char* name;
    int rate, channels;
    std::vector<float> samples;
  };
  // The input is two frames at 8000 Hz, so a fitting answer has that rate, one channel and two
  // frames. Each case departs from this in one respect; the four samples of "two channels" are
  // still two frames.
  const Case cases[] = {
      {"other rate", 16000, 1, {0, 0}},
      {"two channels", 8000, 2, {0, 0, 0, 0}},
      {"shorter", 8000, 1, {0}},
      {"longer", 8000, 1, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    FakeResearch research({{"safespeech", "audio", "SafeSpeech", COPY_WANTED}});
    write_wav(research.src("safespeech") / "want.wav", c.rate, c.channels, c.samples);
    Reports reports;
    std::vector<std::string> warnings;
    try {
      run_research(plan_of("audio", {"safespeech"}), stereo({0, 0}, {0, 0}), reports.callback(), warnings);
      // ADD_FAILURE records the failure without leaving the test, so the remaining cases still
      // run.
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
  // A rate of 10 Hz keeps the signals tiny: five minutes are 300 * 10 = 3000 frames, and one frame
  // more is over the limit.
  Signal limit(1, 300 * 10, 10);
  EXPECT_NO_THROW(run_research(plan_of("audio", {"safespeech"}), limit, reports.callback(), warnings));
  // The first run left in.wav and its reports behind. Both are cleared so that their absence at
  // the end shows that the second run stopped before the adapter.
  std::filesystem::remove(research.src("safespeech") / "in.wav");
  reports.calls.clear();
  Signal over(1, 300 * 10 + 1, 10);
  try {
    run_research(plan_of("audio", {"safespeech"}), over, reports.callback(), warnings);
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
  // Comparing the buffer's address, not just its values, shows that a plan without research stages
  // moves the signal through without copying it.
  const float* samples = x.data.data();
  Signal y = run_research(plan_of("audio", {"harmony"}), std::move(x), reports.callback(), warnings);
  EXPECT_EQ(y.data.data(), samples);
  EXPECT_TRUE(reports.calls.empty());
}

}  // namespace
}  // namespace larkvane::audio_shield
