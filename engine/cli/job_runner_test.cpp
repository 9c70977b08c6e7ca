#include "cli/job_runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "modules/errors.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::cli {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

void touch(const fs::path& path, const std::string& bytes = "x") { std::ofstream(path, std::ios::binary) << bytes; }

// Runs a job with its standard output captured.
struct JobRun {
  int status;
  std::string out;
};
JobRun run(const Args& argv) {
  ::testing::internal::CaptureStdout();
  int status = -1;
  try {
    status = run_job(argv);
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  return {status, ::testing::internal::GetCapturedStdout()};
}

std::string error_line(const std::string& text) { return "{\"event\": \"error\", \"error\": \"" + text + "\"}\n"; }

TEST(SplitJobArgs, TakesInputAndOutAnywhereAndLeavesTheRestInOrder) {
  const JobPaths paths = split_job_args({"--input", "a.png", "--job-id=x", "--type", "image", "--out=d", "--in=z",
                                         "--input=b.png", "-5"});
  EXPECT_EQ(paths.input, "b.png");
  EXPECT_EQ(paths.out_dir, "d");
  EXPECT_EQ(paths.options, (Args{"--job-id=x", "--type", "image", "--in=z", "-5"}));

  const struct {
    Args argv;
    const char* text;
  } refused[] = {
      {{"--input"}, "argument --input: expected one argument"},
      {{"--input", "a.png"}, "the following arguments are required: --out"},
      {{"--input", "--out", "d"}, "argument --input: expected one argument"},
      {{"--input", "a", "--out"}, "argument --out: expected one argument"},
      {{"--input", "a", "--ou=d"}, "the following arguments are required: --out"},
  };
  for (const auto& c : refused) {
    try {
      split_job_args(c.argv);
      ADD_FAILURE() << ::testing::PrintToString(c.argv) << " accepted";
    } catch (const BadArgs& bad) {
      EXPECT_STREQ(bad.what(), c.text) << ::testing::PrintToString(c.argv);
    }
  }
}

TEST(RunJob, ChecksPathsBeforeAnythingElse) {
  TempDir root("lv-job-");
  const fs::path out = root.path() / "out", other = root.path() / "other", sub = out / "sub";
  fs::create_directories(sub);
  fs::create_directories(other);
  touch(other / "in.png");
  touch(out / "inside.png");
  touch(out / "protected.png");
  fs::create_symlink(out / "inside.png", other / "link-to-inside.png");
  fs::create_symlink(other / "in.png", out / "link-in-out.png");
  fs::create_symlink(out, root.path() / "out-again");

  const struct {
    std::string input, out_dir, text;
  } cases[] = {
      {(root.path() / "missing.png").string(), out.string(), "input file not found"},
      {other.string(), out.string(), "input file not found"},
      {(other / "in.png").string(), (root.path() / "missing").string(), "output folder not found"},
      {(other / "in.png").string(), (other / "in.png").string(), "output folder not found"},
      {(out / "inside.png").string(), out.string(), "the input file must not be in the output folder"},
      {(out / "inside.png").string(), (root.path() / "out-again").string(),
       "the input file must not be in the output folder"},
      {(sub / ".." / "inside.png").string(), out.string(), "the input file must not be in the output folder"},
      // a link elsewhere that points into the output folder
      {(other / "link-to-inside.png").string(), out.string(), "the input file must not be in the output folder"},
      // a link inside the output folder: clearing the folder would delete it
      {(out / "link-in-out.png").string(), out.string(), "the input file must not be in the output folder"},
  };
  for (const auto& c : cases) {
    const JobRun result = run({"--input", c.input, "--out", c.out_dir, "--job-id=bad"});
    EXPECT_EQ(result.status, 1) << c.input << " -> " << c.out_dir;
    EXPECT_EQ(result.out, error_line(c.text)) << c.input << " -> " << c.out_dir;
  }
  EXPECT_TRUE(fs::exists(out / "protected.png"));
}

TEST(Clear, RemovesOnlyTheJobsOwnFilesAndLinks) {
  TempDir root("lv-clear-");
  const fs::path out = root.path();
  touch(out / "protected.png");
  touch(out / "protected.");
  fs::create_symlink(out / "nowhere", out / "protected.old");
  fs::create_directory(out / "protected.d");
  touch(out / "protected.d" / "protected.png");
  touch(out / "Protected.png");
  touch(out / "protected");
  touch(out / "thumb.jpg");
  touch(out / "keep.txt");
  fs::create_symlink(out / "keep.txt", out / "protected.lnk");

  clear(out.string());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Args{"Protected.png", "keep.txt", "protected", "protected.d"}));
  EXPECT_TRUE(fs::exists(out / "protected.d" / "protected.png"));
  EXPECT_NO_THROW(clear(out.string()));  // nothing left to remove is no error
  EXPECT_THROW(clear((out / "missing").string()), OsError);
}

TEST(CleanMetrics, RoundsNumbersAndPassesTheRestThrough) {
  Json metrics = Json::object();
  metrics["PSNR (dB)"] = std::numeric_limits<double>::infinity();
  metrics["SSIM"] = 0.987654321;
  metrics["Frames"] = 120;
  metrics["name"] = "text";
  metrics["flag"] = true;
  metrics["none"] = nullptr;
  metrics["nan"] = std::nan("");
  metrics["list"] = Json::array({0.123456});
  metrics["big"] = std::uint64_t{18446744073709551615u};
  const Json cleaned = clean_metrics(metrics);
  std::vector<std::string> keys;
  for (const auto& [key, value] : cleaned.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Args{"PSNR (dB)", "SSIM", "Frames", "name", "flag", "none", "nan", "list", "big"}));
  EXPECT_TRUE(cleaned["PSNR (dB)"].is_null());
  EXPECT_TRUE(cleaned["nan"].is_null());
  EXPECT_EQ(cleaned["SSIM"], 0.9877);
  EXPECT_TRUE(cleaned["Frames"].is_number_float());
  EXPECT_EQ(cleaned["Frames"], 120.0);
  EXPECT_EQ(cleaned["name"], "text");
  EXPECT_EQ(cleaned["flag"], true);
  EXPECT_TRUE(cleaned["none"].is_null());
  EXPECT_EQ(cleaned["list"], Json::array({0.123456}));
  EXPECT_EQ(cleaned["big"], 18446744073709551615.0);
}

TEST(CleanMetrics, TiesAreDecidedOnTheExactDouble) {
  // Expected values from Python's round(value, 4).
  const struct {
    double value, rounded;
  } cases[] = {
      {0.98765, 0.9877},   {12.34565, 12.3456}, {0.03125, 0.0312}, {0.00015, 0.0001},
      {2.5e-05, 0.0},      {-0.00004, -0.0},    {1e300, 1e300},    {-3.14159265, -3.1416},
      {0.99995, 1.0},  {7.0, 7.0},
  };
  for (const auto& c : cases) {
    Json metrics = Json::object();
    metrics["m"] = c.value;
    const double rounded = clean_metrics(metrics)["m"].get<double>();
    EXPECT_EQ(rounded, c.rounded) << "value " << c.value;
    EXPECT_EQ(std::signbit(rounded), std::signbit(c.rounded)) << "value " << c.value;
  }
}

TEST(ProgressReporter, TruncatesAndNeverGoesBack) {
  ProgressReporter progress;
  ::testing::internal::CaptureStdout();
  for (double pct : {-3.0, 10.0, 5.0, 7.9, 12.6, 99.9, 100.0}) progress(pct, "step \xc2\xb7 1");
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::string expected;
  for (int value : {0, 10, 10, 10, 12, 99, 100})
    expected += "{\"event\": \"progress\", \"progress\": " + std::to_string(value) + ", \"message\": \"step \\u00b7 1\"}\n";
  EXPECT_EQ(out, expected);
}

TEST(OverLimit, OnlyVideosAreProbed) {
  EXPECT_FALSE(over_limit("image", "/nonexistent", "png"));
  EXPECT_FALSE(over_limit("audio", "/nonexistent", "wav"));
}

}  // namespace
}  // namespace larkvane::cli
