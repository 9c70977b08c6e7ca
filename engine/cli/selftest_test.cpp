// The self-test as the desktop's smoke mode runs it: the engine program with
// --self-test, one `selftest` line on standard output.

#include "cli/selftest.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/child_process.hpp"
#include "modules/shield.hpp"
#include "modules/temp_dir.hpp"
#include "modules/video_shield/video_test_support.hpp"

namespace larkvane::cli {
namespace {

namespace fs = std::filesystem;
using namespace video_shield::video_test;

// Kept in the order in which the engine runs the checks, because the names are compared as a list.
// "vanish" has to stay last: the test without ffprobe drops the final entry to get its expected
// names.
const std::vector<std::string> ALL_CHECKS = {"png", "jpg", "jpg-original", "webp", "wav",   "flac",
                                             "ogg", "mp3", "mkv",          "mp4",  "vanish"};

// What one engine run left behind. The raw output is kept beside the parsed event so that a failed
// assertion can show it.
struct SelfTestRun {
  int status = -1;
  std::string out;
  Json event;
  std::vector<std::string> names;
  bool temp_left_empty = false;
};

// Runs the engine's self-test with a private TMPDIR and, when given, PATH.
SelfTestRun run_self_test(const std::string& path = "") {
  // The engine's temporary files land in this folder, so looking into it afterwards shows whether
  // the run cleaned up.
  TempDir tmp("selftest-tmp-");
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  std::optional<ScopedEnv> search;
  // Without a given path the engine keeps the PATH of the test process.
  if (!path.empty()) search.emplace("PATH", path);
  ChildOptions options;
  options.search_path = false;
  Captured run = run_captured({std::getenv("LARKVANE_ENGINE"), "--self-test"}, options);

  SelfTestRun result;
  result.status = run.status.code;
  result.out = run.out;
  // With exceptions turned off, unreadable output gives a discarded value. That isn't an object,
  // so `names` stays empty and the tests stop at their own assertion.
  result.event = Json::parse(run.out, nullptr, false);
  if (result.event.is_object() && result.event["checks"].is_object())
    for (const auto& [name, value] : result.event["checks"].items()) result.names.push_back(name);
  // Has to be read here, before `tmp` goes out of scope and takes the folder with it.
  result.temp_left_empty = fs::is_empty(tmp.path());
  return result;
}

TEST(SelfTest, RunsEveryCheckInOrderAndPasses) {
  SelfTestRun run = run_self_test();
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  ASSERT_TRUE(run.event.is_object()) << run.out;
  EXPECT_EQ(run.event.begin().key(), "event");
  EXPECT_EQ(run.event["event"], "selftest");
  EXPECT_EQ(run.names, ALL_CHECKS);
  for (const auto& name : ALL_CHECKS) {
    std::string result = run.event["checks"].value(name, "");
    // MP3 support depends on the installed libsndfile, so this one skip is accepted.
    if (name == "mp3" && result == "skipped: this libsndfile has no MP3") continue;
    EXPECT_EQ(result, "ok") << name;
  }
  EXPECT_EQ(run.event["ok"], true);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.temp_left_empty);
}

TEST(SelfTest, VideoChecksAreSkippedWithoutFfprobe) {
  TempDir bin("selftest-bin-");
  // The folder holds ffmpeg alone, so the search for ffprobe fails although ffmpeg is found.
  fs::create_symlink(find_program("ffmpeg"), bin.path() / "ffmpeg");
  SelfTestRun run = run_self_test(bin.path().string());
  ASSERT_TRUE(run.event.is_object()) << run.out;
  // The skipped mkv and mp4 still have entries in the event, but vanish has none at all.
  std::vector<std::string> without_vanish(ALL_CHECKS.begin(), ALL_CHECKS.end() - 1);
  EXPECT_EQ(run.names, without_vanish);
  EXPECT_EQ(run.event["checks"]["mkv"], "skipped: ffmpeg not found");
  EXPECT_EQ(run.event["checks"]["mp4"], "skipped: ffmpeg not found");
  EXPECT_EQ(run.event["ok"], true);
  EXPECT_EQ(run.status, 0);
}

TEST(SelfTest, MissingH264EncoderFailsOnlyTheMp4Check) {
  // The script answers only calls containing "-encoders" and passes the rest to the real ffmpeg.
  // The clip can therefore still be written, and only the job that needs H.264 fails.
  TempDir bin("selftest-bin-");
  // An ffmpeg whose encoder list lacks every H.264 encoder.
  write_script(bin.path(), "ffmpeg",
               "case \"$*\" in *-encoders*) echo ' V..... ffv1 FFmpeg video codec #1'; "
               "echo ' A..... flac FLAC'; exit 0;; esac\nexec " +
                   find_program("ffmpeg") + " \"$@\"\n");
  fs::create_symlink(find_program("ffprobe"), bin.path() / "ffprobe");
  SelfTestRun run = run_self_test(bin.path().string());
  ASSERT_TRUE(run.event.is_object()) << run.out;
  EXPECT_EQ(run.event["checks"]["mp4"], "error: MP4 isn't available on this computer. Choose Lossless (MKV).");
  EXPECT_EQ(run.event["checks"]["mkv"], "ok");
  EXPECT_EQ(run.event["checks"]["vanish"], "ok");
  // One failed check is enough to turn the overall result and the exit status, while the checks
  // after it still passed.
  EXPECT_EQ(run.event["ok"], false);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.temp_left_empty);
}

}  // namespace
}  // namespace larkvane::cli
