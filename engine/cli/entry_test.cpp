// The engine program's contract as its callers see it: exit status, event
// lines on standard output, diagnostics on standard error only.

#include "cli/entry.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "modules/child_process.hpp"
#include "modules/image_shield/codec.hpp"
#include "modules/temp_dir.hpp"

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

// The file's bytes, empty when it is missing.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Work spread over threads must not show: a job whose every step spans several
// bands gives the same files and events on one CPU as on all of them.
TEST(Engine, ImageJobIsTheSameOnOneCpuAsOnAll) {
  TempDir root("lv-engine-cpus-");
  const int w = 800, h = 600;
  const auto sample = [](int x, int y, int c) {
    return std::uint8_t((x * (3 + c) + y * 2 + (x / 40 + y / 30) % 2 * 90 + ((x * 7919 + y * 104729) >> 3) % 9) & 0xff);
  };
  const fs::path rgba = root.path() / "in.png", jpeg = root.path() / "in.jpg";
  image_shield::encode_png(rgba.string(), {w, h, 4, {}}, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) row[4 * x + c] = sample(x, y, c);
      row[4 * x + 3] = std::uint8_t(x < 100 ? 0 : 255 - y % 200);
    }
  });
  image_shield::encode_jpeg(jpeg.string(), {w, h, 3, {}}, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < 3 * w; ++x) row[x] = sample(x / 3, y, x % 3);
  }, 90, true);

  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  int first_cpu = 0;
  while (!CPU_ISSET(first_cpu, &all)) ++first_cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first_cpu, &one);

  for (const auto& [input, format] : {std::pair{rgba, "lossless"}, std::pair{jpeg, "original"}}) {
    std::string events[2], files[2][2];
    for (int run = 0; run < 2; ++run) {
      const fs::path out = root.path() / ("out" + std::to_string(run));
      fs::remove_all(out);
      fs::create_directory(out);
      Captured job;
      {
        // The engine takes the CPUs of this thread's affinity mask, which is
        // given back whatever happens.
        struct Restore {
          const cpu_set_t& mask;
          ~Restore() { ::sched_setaffinity(0, sizeof mask, &mask); }
        } restore{all};
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, run == 0 ? &one : &all), 0);
        job = engine({"--input", input.string(), "--out", out.string(), "--job-id=0f8fad5b-d9cb-469f-a165-70867728950e",
                      "--type=image", "--methods=glaze,nightshade", "--intensity=0.05",
                      std::string("--format=") + format});
      }
      EXPECT_EQ(job.status.code, 0) << job.out << job.err;
      events[run] = job.out;
      files[run][0] = bytes_of(out / (input.extension() == ".png" ? "protected.png" : "protected.jpg"));
      files[run][1] = bytes_of(out / "thumb.jpg");
    }
    const std::string name = input.filename().string();
    EXPECT_NE(events[0].find("\"event\": \"done\""), std::string::npos) << name << ": " << events[0];
    EXPECT_EQ(events[0], events[1]) << name;
    EXPECT_FALSE(files[0][0].empty()) << name;
    EXPECT_TRUE(files[0][0] == files[1][0]) << name << ": the protected files differ";
    EXPECT_FALSE(files[0][1].empty()) << name;
    EXPECT_TRUE(files[0][1] == files[1][1]) << name << ": the previews differ";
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
