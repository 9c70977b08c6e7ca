/*
 * Tests the job mode in two ways: its helpers on their own, and run_job as a whole. The whole runs
 * compare standard output, the exit status and the files left in the output folder. The path
 * checks run with the engine's own services, since such a job ends before it reaches one; the
 * FakeJob fixture replaces the services by recorders whose behaviour a test sets through module,
 * probe and thumb_writer. It captures standard output and standard error apart, so a test can tell
 * the events from what goes to the error stream.
 */
#include "cli/job_runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "cli/events.hpp"
#include "modules/audio_shield/test_fixtures.hpp"
#include "modules/errors.hpp"
#include "modules/pending_output.hpp"
#include "modules/stages/catalog.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::cli {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file when
// the next line runs.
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
    // The capture has to end on this path too: googletest allows one capture of standard output at
    // a time, and the next test would start another.
    throw;
  }
  return {status, ::testing::internal::GetCapturedStdout()};
}

// The text goes in as it is, so it must need no JSON escaping: no double quotes, backslashes or
// non-ASCII characters.
std::string error_line(const std::string& text) { return "{\"event\": \"error\", \"error\": \"" + text + "\"}\n"; }

TEST(SplitJobArgs, TakesInputAndOutAnywhereAndLeavesTheRestInOrder) {
  // Both spellings, --input X and --input=X, are used, and the last --input wins. --in=z and -5
  // stay among the options: a shortened name is not read as --input here.
  const JobPaths paths = split_job_args({"--input", "a.png", "--job-id=x", "--type", "image", "--out=d", "--in=z",
                                         "--input=b.png", "-5"});
  EXPECT_EQ(paths.input, "b.png");
  EXPECT_EQ(paths.out_dir, "d");
  EXPECT_EQ(paths.options, (Args{"--job-id=x", "--type", "image", "--in=z", "-5"}));

  // An option name in the next argument is not taken as a value, so --input --out d lacks the
  // input and does not read --out as a file.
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
    // The bad job id is never complained about, which shows that the paths are checked before the
    // options.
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
  // Its target does not exist, so a stat would report the entry as missing; lstat finds the link
  // and it is removed.
  fs::create_symlink(out / "nowhere", out / "protected.old");
  // A directory stays whatever its name, and so does the file inside, since clear does not
  // descend.
  fs::create_directory(out / "protected.d");
  touch(out / "protected.d" / "protected.png");
  // The match is case-sensitive and needs the dot, so this name and protected without one stay.
  touch(out / "Protected.png");
  touch(out / "protected");
  touch(out / "thumb.jpg");
  touch(out / "keep.txt");
  fs::create_symlink(out / "keep.txt", out / "protected.lnk");
  // Temporary files of outputs: those of dead engines go, the one that a
  // running job writes stays.
  touch(out / "protected.part-a1B2c3.flac");
  touch(out / "thumb.part-a1B2c3.jpg");
  // A temporary file too, but it stands for keep.txt, which is no output of a job.
  touch(out / "keep.part-a1B2c3.txt");
  // Must live until the end of the test: while it does, its temporary file belongs to a running
  // writer and clear has to pass over it, both times.
  const PendingOutput running(out, "protected.mkv");

  clear(out.string());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Args{"Protected.png", "keep.part-a1B2c3.txt", "keep.txt", "protected", "protected.d",
                        running.path().filename().string()}));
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
  // The largest unsigned 64-bit value, 2^64 - 1, has no exact double; it becomes 2^64, as does the
  // literal in the last check.
  metrics["big"] = std::uint64_t{18446744073709551615u};
  const Json cleaned = clean_metrics(metrics);
  std::vector<std::string> keys;
  for (const auto& [key, value] : cleaned.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Args{"PSNR (dB)", "SSIM", "Frames", "name", "flag", "none", "nan", "list", "big"}));
  EXPECT_TRUE(cleaned["PSNR (dB)"].is_null());
  EXPECT_TRUE(cleaned["nan"].is_null());
  EXPECT_EQ(cleaned["SSIM"], 0.9877);
  // A whole number comes out as a float, so it is written as 120.0.
  EXPECT_TRUE(cleaned["Frames"].is_number_float());
  EXPECT_EQ(cleaned["Frames"], 120.0);
  EXPECT_EQ(cleaned["name"], "text");
  EXPECT_EQ(cleaned["flag"], true);
  EXPECT_TRUE(cleaned["none"].is_null());
  EXPECT_EQ(cleaned["list"], Json::array({0.123456}));
  EXPECT_EQ(cleaned["big"], 18446744073709551615.0);
}

// 0.03125 is exact in binary, so it is a true tie and goes to the even 0.0312. 12.34565 and
// 0.00015 are stored slightly below their decimal text and go down; 0.98765 is stored slightly
// above and goes up.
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
    // -0.0 equals 0.0 in the comparison above, so the sign is checked separately: -0.00004 must
    // keep its minus.
    EXPECT_EQ(std::signbit(rounded), std::signbit(c.rounded)) << "value " << c.value;
  }
}

TEST(ProgressReporter, TruncatesAndNeverGoesBack) {
  ProgressReporter progress;
  ::testing::internal::CaptureStdout();
  // -3 leaves the starting 0, 5 and 7.9 leave the 10 reached before, and 12.6 is cut to 12.
  for (double pct : {-3.0, 10.0, 5.0, 7.9, 12.6, 99.9, 100.0}) progress(pct, "step \xc2\xb7 1");
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::string expected;
  for (int value : {0, 10, 10, 10, 12, 99, 100})
    expected += "{\"event\": \"progress\", \"progress\": " + std::to_string(value) + ", \"message\": \"step \\u00b7 1\"}\n";
  EXPECT_EQ(out, expected);
}

TEST(OverLimit, ImagesPassAndAudioHeadersMeetTheMemoryBudget) {
  TempDir root("lv-over-limit-");
  // Length alone does not decide. Ten minutes of 8 channels are 460.8 million samples at 96 kHz
  // and pass, but 921.6 million at 192 kHz and are refused. An hour of mono at 176.4 kHz, 635.04
  // million, is refused as well.
  const struct {
    const char* name;
    std::string bytes;
    const char* refusal;  // "" when the file passes
  } cases[] = {
      {"ten minutes of 8 channels at 48 kHz", audio_shield::testing::flac_header(48000, 8, 48000 * 600), ""},
      {"ten minutes of 8 channels at 96 kHz", audio_shield::testing::flac_header(96000, 8, 96000 * 600), ""},
      {"ten minutes of 8 channels at 192 kHz", audio_shield::testing::flac_header(192000, 8, 192000 * 600),
       "Audio up to 5:25 is supported at 8 channels and 192 kHz. This one is 10:00."},
      {"an hour of mono at 176.4 kHz", audio_shield::testing::flac_header(176400, 1, 176400ull * 3600),
       "Audio up to 47:14 is supported at 1 channel and 176.4 kHz. This one is 60:00."},
      {"an unreadable header is left to the job", std::string("fLaC\0\0\0\x22", 8), ""},
  };
  for (const auto& c : cases) {
    const fs::path file = root.path() / "in.flac";
    touch(file, c.bytes);
    const auto refused = over_limit("audio", file.string(), "flac");
    EXPECT_EQ(refused ? refused->first + ": " + refused->second : "", *c.refusal ? std::string("engine: ") + c.refusal : "")
        << c.name;
  }
  // A file that cannot be opened is no refusal here; images return before the path is used at all.
  EXPECT_FALSE(over_limit("audio", "/nonexistent", "wav"));
  EXPECT_FALSE(over_limit("image", "/nonexistent", "png"));
}

// The length is given because the bytes hold zeros, at which a string built from a bare literal
// would end. They are the 8-byte signature, the length 13 and the name of the first chunk.
const std::string PNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string FLAC = "fLaC\0\0\0\x22";
const std::string MKV = "\x1a\x45\xdf\xa3\x01\0\0\0";

// A job with an input outside its output folder, and fake services that
// record how they were called.
class FakeJob : public ::testing::Test {
 protected:
  void SetUp() override {
    out = root.path() / "out";
    fs::create_directory(out);
    // One recorder serves the three modules. It looks up module at each call, as the others do
    // with probe and thumb_writer, so a test can set them after SetUp has run.
    services.protect_image = services.protect_audio = services.protect_video = [this](const ProtectArgs& args) {
      calls.push_back(args);
      return module(args);
    };
    services.check_audio = [](const std::string&) {};
    services.probe_video = [this](const std::string& src, const std::string& ext) {
      probed.push_back(src + " " + ext);
      probe(src, ext);
    };
    services.write_thumb = [this](const std::string& output, const std::string& thumb, const std::string& kind,
                                  const BasicImage<std::uint8_t>&) {
      thumbs.push_back(output + " " + thumb + " " + kind);
      thumb_writer();
    };
  }

  Args job(const std::string& bytes, const std::string& type, const std::string& methods, Args extra = {}) {
    // Each call makes an input of its own, so several jobs can be prepared in one table before the
    // first one runs. It lies beside the output folder, not in it.
    const fs::path input = root.path() / ("input-" + std::to_string(++inputs));
    touch(input, bytes);
    Args argv = {"--input", input.string(), "--out", out.string(), "--job-id=0f8fad5b-d9cb-469f-a165-70867728950e",
                 "--type=" + type, "--methods=" + methods, "--intensity=0.05"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  JobRun run_quietly(const Args& argv) {
    ::testing::internal::CaptureStderr();
    const JobRun result = run_job_with(argv);
    err = ::testing::internal::GetCapturedStderr();
    return result;
  }

  JobRun run_job_with(const Args& argv) {
    ::testing::internal::CaptureStdout();
    int status = -1;
    try {
      // Unlike run above, hands the fakes to run_job in place of the engine's own services.
      status = run_job(argv, services);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return {status, ::testing::internal::GetCapturedStdout()};
  }

  TempDir root{"lv-fake-job-"};
  fs::path out;
  JobServices services;
  std::vector<ProtectArgs> calls;
  std::vector<std::string> probed, thumbs;
  // By default the module, the probe and the thumbnail writer succeed and do nothing; a test
  // replaces the one it is about.
  std::function<ShieldResult(const ProtectArgs&)> module = [](const ProtectArgs&) { return ShieldResult{}; };
  std::function<void(const std::string&, const std::string&)> probe = [](const std::string&, const std::string&) {};
  std::function<void()> thumb_writer = [] {};
  std::string err;
  int inputs = 0;
};

TEST_F(FakeJob, ASuccessfulJobEndsWithDone) {
  touch(out / "protected.webp");
  touch(out / "thumb.jpg");
  module = [this](const ProtectArgs& args) {
    // Checked inside the module, as the earlier files have to be gone by the time it is called,
    // not just at the end.
    EXPECT_FALSE(fs::exists(out / "protected.webp"));
    EXPECT_FALSE(fs::exists(out / "thumb.jpg"));
    args.progress(10, "decoding");
    args.progress(5.5, "cloaking");
    touch(out / "protected.png");
    ShieldResult result;
    result.output = "protected.png";
    result.metrics["PSNR (dB)"] = std::numeric_limits<double>::infinity();
    result.metrics["SSIM"] = 0.987654321;
    result.metrics["Frames"] = 120;
    result.metrics["Note"] = "text";
    result.warnings = {"w\u00e9"};
    return result;
  };
  const Args argv = job(PNG, "image", "nightshade,glaze", {"--intensities=glaze=0.1", "--target= cat "});
  const JobRun result = run_quietly(argv);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "{\"event\": \"progress\", \"progress\": 10, \"message\": \"decoding\"}\n"
            "{\"event\": \"progress\", \"progress\": 10, \"message\": \"cloaking\"}\n"
            "{\"event\": \"done\", \"output\": \"protected.png\", \"engine\": \"standard\", \"metrics\": "
            "{\"PSNR (dB)\": null, \"SSIM\": 0.9877, \"Frames\": 120.0, \"Note\": \"text\"}, \"warnings\": "
            "[\"w\\u00e9\"]}\n");
  EXPECT_EQ(err, "");
  ASSERT_EQ(calls.size(), 1u);
  const ProtectArgs& args = calls[0];
  EXPECT_EQ(args.src, argv[1]);
  EXPECT_EQ(args.out_dir, out.string());
  EXPECT_EQ(args.ext, "png");
  EXPECT_EQ(args.methods, (Args{"glaze", "nightshade"}));
  EXPECT_EQ(args.intensity, 0.05);
  EXPECT_EQ(args.intensities, (std::vector<std::pair<std::string, double>>{{"glaze", 0.1}}));
  EXPECT_EQ(args.target, "cat");
  EXPECT_EQ(args.fmt, "lossless");
  EXPECT_TRUE(args.regions.empty());
  EXPECT_TRUE(probed.empty());
  EXPECT_EQ(thumbs, (Args{(out / "protected.png").string() + " " + (out / "thumb.jpg").string() + " image"}));
}

TEST_F(FakeJob, AFailedModuleLeavesNoOutputBehind) {
  module = [this](const ProtectArgs& args) -> ShieldResult {
    args.progress(12.9, "half");
    // Both files exist when the module throws, so their absence afterwards shows that run_job
    // cleared the folder.
    touch(out / "protected.flac");
    touch(out / "thumb.jpg");
    throw ValueError("could not decode audio");
  };
  const JobRun result = run_quietly(job(FLAC, "audio", "harmony"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "{\"event\": \"progress\", \"progress\": 12, \"message\": \"half\"}\n" +
                error_line("could not decode audio"));
  EXPECT_NE(err.find("could not decode audio"), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "protected.flac"));
  EXPECT_FALSE(fs::exists(out / "thumb.jpg"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ext, "");
  EXPECT_TRUE(thumbs.empty());
}

TEST_F(FakeJob, AnOsFailureGivesOnlyTheSystemText) {
  module = [](const ProtectArgs&) -> ShieldResult { throw OsError(EACCES, "cannot write /secret/protected.png"); };
  const JobRun result = run_quietly(job(PNG, "image", "glaze"));
  // The system text for EACCES alone; the path in the exception must not reach the event.
  EXPECT_EQ(result.out, error_line("Permission denied"));
  EXPECT_NE(err.find("/secret/protected.png"), std::string::npos);  // the context goes to standard error only
}

TEST_F(FakeJob, AMissingModuleIsNamedWithoutATrace) {
  module = [](const ProtectArgs&) -> ShieldResult { throw MissingComponent("image_shield.codec"); };
  const JobRun result = run_quietly(job(PNG, "image", "glaze"));
  EXPECT_EQ(result.status, 1);
  // The event names only the top-level module, image_shield, without .codec.
  EXPECT_EQ(result.out, event_line(missing_package("image_shield")));
  EXPECT_EQ(err, "");
}

TEST_F(FakeJob, AThumbnailFailureStillEndsInDone) {
  module = [this](const ProtectArgs&) {
    touch(out / "protected.mkv");
    ShieldResult result;
    result.output = "protected.mkv";
    return result;
  };
  thumb_writer = [] { throw ValueError("could not write preview"); };
  const JobRun result = run_quietly(job(MKV, "video", "vanish", {"--regions=[[0, 0, 0.5, 0.5]]"}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("{\"event\": \"done\", \"output\": \"protected.mkv\"", 0), 0u) << result.out;
  EXPECT_NE(err.find("could not write preview"), std::string::npos);
  EXPECT_TRUE(fs::exists(out / "protected.mkv"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ext, "mkv");
  EXPECT_EQ(calls[0].regions, (std::vector<Region>{{0, 0, 0.5, 0.5}}));
  EXPECT_EQ(probed.size(), 1u);
}

TEST_F(FakeJob, AVideoOverTheCapsIsRefusedBeforeAnyWork) {
  touch(out / "protected.mkv", "earlier");
  probe = [](const std::string&, const std::string&) {
    // The literal is split after \x97 because a hex escape takes in every hex digit that follows,
    // and the 2 of 2160 would join it.
    throw LimitError("Videos up to 3840\xc3\x97" "2160 are supported. This one is 4096\xc3\x97" "2304.");
  };
  const JobRun refused = run_quietly(job(MKV, "video", "glaze"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "{\"event\": \"error\", \"error\": \"Videos up to 3840\\u00d72160 are supported. This one is "
            "4096\\u00d72304.\", \"code\": \"limit\", \"scope\": \"engine\"}\n");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(fs::exists(out / "protected.mkv"));

  // Any other failure of the probe is reported and ends without the limit code, yet still before
  // the folder is cleared.
  probe = [](const std::string&, const std::string&) { throw OsError(ENOENT, "cannot start ffprobe"); };
  const JobRun failed = run_quietly(job(MKV, "video", "glaze"));
  EXPECT_EQ(failed.out, error_line("No such file or directory"));
  EXPECT_NE(err, "");
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(fs::exists(out / "protected.mkv"));
}

TEST_F(FakeJob, RefusalsBeforeTheModuleTouchNothing) {
  touch(out / "protected.png", "earlier");
  const fs::path research = root.path() / "research";
  fs::create_directory(research);
  // photoguard is known to the catalog through this file but not offered, so it passes
  // parse_methods and fails the later availability check.
  touch(research / "methods.lock.json", R"({"methods": [{"id": "photoguard"}, {"id": "mist", "enabled": true}]})");
  setenv("LARKVANE_RESEARCH", research.c_str(), 1);
  // The variable is needed while load runs, and is removed right after it so that it does not
  // reach other tests.
  stages::load(root.path());
  unsetenv("LARKVANE_RESEARCH");

  const struct {
    Args argv;
    std::string text;
  } cases[] = {
      {job("GIF89a", "image", "glaze"), "unsupported file type"},
      {job(PNG, "audio", "harmony"), "the file is not audio"},
      {job(FLAC, "video", "glaze"), "the file is not a video"},
      {job(FLAC, "image", "glaze"), "the file is not an image"},
      {job(PNG, "image", "harmony"), "invalid arguments: method 'harmony' can't be used on image"},
      {job(PNG, "image", "mist,glaze,photoguard"), "method 'photoguard' is not available on this engine"},
  };
  for (const auto& c : cases) {
    const JobRun result = run_quietly(c.argv);
    EXPECT_EQ(result.status, 1) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(result.out, error_line(c.text)) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(err, "") << ::testing::PrintToString(c.argv);
  }
  // The loaded catalog outlives this test; loading from a folder that does not exist keeps the
  // research entries from staying for the tests that follow.
  stages::load(root.path() / "nowhere");
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(fs::exists(out / "protected.png"));
}

}  // namespace
}  // namespace larkvane::cli
