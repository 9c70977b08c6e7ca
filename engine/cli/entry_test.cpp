// The engine program's contract as its callers see it: exit status, event
// lines on standard output, diagnostics on standard error only.

#include "cli/entry.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "modules/audio_shield/test_fixtures.hpp"
#include "modules/child_process.hpp"
#include "modules/temp_dir.hpp"
#include "modules/video_shield/video_test_support.hpp"

namespace larkvane::cli {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

Captured engine(const Args& args) {
  const char* program = std::getenv("LARKVANE_ENGINE");
  if (program == nullptr) throw std::runtime_error("LARKVANE_ENGINE is not set");
  Args argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.err = Stdio::Pipe;
  options.search_path = false;
  return run_captured(argv, options);
}

const std::string USAGE_START = "{\"event\": \"error\", \"error\": \"invalid arguments: usage: ";

TEST(ChooseMode, PicksTheModeFromTheWholeList) {
  const struct {
    Args args;
    Mode mode;
  } cases[] = {
      {{"--info"}, Mode::Info},          {{"--info", "x"}, Mode::Usage},
      {{"--info", "--self-test"}, Mode::Usage}, {{"--self-test"}, Mode::SelfTest},
      {{"--self-test", "x"}, Mode::Usage}, {{"--probe"}, Mode::Probe},
      {{"--pro", "a"}, Mode::Usage},       {{"--input"}, Mode::Job},
      {{"--out", "d", "--input", "a"}, Mode::Usage}, {{}, Mode::Usage},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_mode(c.args), c.mode) << ::testing::PrintToString(c.args);
}

TEST(Engine, UsageErrorsAreOneEventAndStatusOne) {
  for (const Args& args : {Args{}, Args{"--info", "x"}, Args{"--info", "--self-test"}, Args{"--self-test", "x"},
                           Args{"--pro", "a"}}) {
    const Captured run = engine(args);
    const std::string name = ::testing::PrintToString(args);
    EXPECT_EQ(run.status.code, 1) << name;
    EXPECT_EQ(run.out.rfind(USAGE_START, 0), 0u) << name << ": " << run.out;
    for (const char* mode : {"--info", "--probe PATH", "--input PATH --out DIR", "--self-test"})
      EXPECT_NE(run.out.find(mode), std::string::npos) << name << " lacks " << mode;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << name;
    EXPECT_EQ(run.err, "") << name;
  }
}

TEST(Engine, InfoListsTheStandardMethods) {
  const Captured run = engine({"--info"});
  EXPECT_TRUE(run.status.success());
  EXPECT_EQ(run.out, "{\"event\": \"info\", \"methods\": [\"glaze\", \"nightshade\", \"harmony\", \"vanish\"]}\n");
  EXPECT_EQ(run.err, "");
}

TEST(Engine, ProbeArgumentComplaints) {
  const struct {
    Args args;
    const char* text;
  } cases[] = {
      {{"--probe"}, "argument --probe: expected at least one argument"},
      {{"--probe", "a", "--bogus"}, "unrecognized arguments: --bogus"},
      {{"--probe", "-rf"}, "argument --probe: expected at least one argument"},
  };
  for (const auto& c : cases) {
    const Captured run = engine(c.args);
    EXPECT_EQ(run.status.code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, std::string("{\"event\": \"error\", \"error\": \"invalid arguments: ") + c.text + "\"}\n")
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "");
  }
}

TEST(Engine, ABadLockFileStopsEveryModeWithoutAnEvent) {
  TempDir research("lv-research-");
  std::ofstream(research.path() / "methods.lock.json") << "[{\"id\": \"mist\"}]";
  setenv("LARKVANE_RESEARCH", research.path().c_str(), 1);
  for (const Args& args : {Args{"--info"}, Args{}, Args{"--probe", "a"}, Args{"--self-test"},
                           Args{"--input", "a", "--out", "b"}}) {
    const Captured run = engine(args);
    EXPECT_EQ(run.status.code, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(run.out, "") << ::testing::PrintToString(args);
    EXPECT_NE(run.err, "") << ::testing::PrintToString(args);
  }
  unsetenv("LARKVANE_RESEARCH");
}

TEST(Engine, JobRefusalsAreOneErrorEvent) {
  TempDir root("lv-engine-job-");
  const fs::path out = root.path() / "out";
  fs::create_directory(out);
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::ofstream(root.path() / "in.png", std::ios::binary) << png;
  std::ofstream(out / "in.png", std::ios::binary) << png;
  std::ofstream(out / "protected.png") << "earlier result";
  const std::string outside = (root.path() / "in.png").string(), inside = (out / "in.png").string();
  const std::string job_id = "--job-id=0f8fad5b-d9cb-469f-a165-70867728950e";

  const struct {
    Args args;
    const char* text;
  } cases[] = {
      {{"--input"}, "invalid arguments: argument --input: expected one argument"},
      {{"--input", inside, "--out", out.string(), job_id}, "the input file must not be in the output folder"},
      {{"--input", outside, "--out", out.string(), job_id, "--type=image", "--methods=glaze", "--intensity=0.5"},
       "invalid arguments: --intensity must be between 0.01 and 0.20"},
      {{"--input", outside, job_id, "--type=image", "--methods=glaze", "--int=0.1", "--out=" + out.string()},
       "invalid arguments: ambiguous option: --int=0.1 could match --intensity, --intensities"},
      {{"--input", outside, "--out", out.string(), job_id, "--type=audio", "--methods=harmony", "--intensity=0.1"},
       "the file is not audio"},
  };
  for (const auto& c : cases) {
    const Captured run = engine(c.args);
    EXPECT_EQ(run.status.code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, std::string("{\"event\": \"error\", \"error\": \"") + c.text + "\"}\n")
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "") << ::testing::PrintToString(c.args);
  }
  EXPECT_TRUE(fs::exists(out / "protected.png"));
}

// Holds the calling thread, and so the children it starts, to the first CPU
// of its affinity mask.
class OnOneCpu {
 public:
  OnOneCpu() {
    sched_getaffinity(0, sizeof all_, &all_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &all_)) {
        CPU_SET(cpu, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OnOneCpu() { sched_setaffinity(0, sizeof all_, &all_); }
  OnOneCpu(const OnOneCpu&) = delete;
  OnOneCpu& operator=(const OnOneCpu&) = delete;

 private:
  cpu_set_t all_;
};

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every frame and sample of a video file, as ffmpeg decodes them.
std::string decoded(const fs::path& path) {
  ChildOptions options;
  options.err = Stdio::Null;
  return run_captured({"ffmpeg", "-v", "error", "-nostdin", "-i", path.string(), "-map", "0", "-f", "framemd5", "-"},
                      options)
      .out;
}

// The work that the engine spreads over threads (harmony's segments of every
// channel, the video's frame workers, the soundtrack's cloak) must not show in
// what a job writes or says.
TEST(Engine, OneCpuGivesTheSameJobAsAll) {
  TempDir root("lv-engine-cpus-");
  // Stereo at 16 kHz for 40 s: several segments of harmony in each channel.
  audio_shield::testing::write_fixture(root.path() / "music.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16000,
                                       640000);
  video_shield::video_test::make_clip(root.path() / "clip.mkv", {"-c:v", "mpeg4", "-c:a", "flac"},
                                      "testsrc=size=96x64:rate=25:duration=1");
  const struct {
    const char* input;
    const char* type;
    const char* methods;
    const char* output;
  } cases[] = {
      {"music.wav", "audio", "harmony", "protected.flac"},
      {"clip.mkv", "video", "glaze,nightshade,harmony", "protected.mkv"},
  };
  for (const auto& c : cases) {
    std::string events[2], written[2];
    for (int one = 0; one < 2; ++one) {
      const fs::path out = root.path() / (std::string(c.type) + (one ? "-one" : "-all"));
      fs::create_directory(out);
      const Args args = {"--input", (root.path() / c.input).string(), "--out", out.string(),
                         "--job-id=0f8fad5b-d9cb-469f-a165-70867728950e", std::string("--type=") + c.type,
                         std::string("--methods=") + c.methods, "--intensity=0.05", "--format=lossless"};
      const Captured run = one ? [&] { OnOneCpu held; return engine(args); }() : engine(args);
      ASSERT_TRUE(run.status.success()) << c.input << ": " << run.out;
      events[one] = run.out;
      written[one] = std::string(c.type) == "video" ? decoded(out / c.output) : file_bytes(out / c.output);
      ASSERT_FALSE(written[one].empty()) << c.input;
    }
    EXPECT_EQ(events[0], events[1]) << c.input;
    EXPECT_TRUE(written[0] == written[1]) << c.input << ": the output differs";
  }
}

TEST(Main, AClosedStandardOutputIsAFailureNotDeath) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  ::dup2(ends[1], 1);
  ::close(ends[1]);
  ::testing::internal::CaptureStderr();
  char program[] = "larkvane-engine", info[] = "--info";
  char* argv[] = {program, info, nullptr};
  const int status = main(2, argv);
  const std::string err = ::testing::internal::GetCapturedStderr();
  __fpurge(stdout);  // the line that could not be written
  std::clearerr(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("Broken pipe"), std::string::npos) << err;
}

}  // namespace
}  // namespace larkvane::cli
