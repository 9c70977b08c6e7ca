#include "modules/video_shield/ffmpeg.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "modules/errors.hpp"
#include "modules/temp_dir.hpp"
#include "modules/video_shield/constants.hpp"

namespace larkvane::video_shield {
namespace {

// A folder of stand-in programs put first on PATH for the life of the object.
class FakePrograms {
 public:
  FakePrograms() {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "/usr/bin:/bin";
    ::setenv("PATH", (dir_.path().string() + ":" + old_).c_str(), 1);
  }
  ~FakePrograms() { ::setenv("PATH", old_.c_str(), 1); }

  void add(const std::string& name, const std::string& body) {
    const auto path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }
  // Leaves only this folder on PATH, so that the real programs are not found.
  void alone() { ::setenv("PATH", dir_.path().c_str(), 1); }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

 private:
  TempDir dir_{"lv-fake-programs-"};
  std::string old_;
};

// Names that ffmpeg would read as an option, a protocol or a frame pattern.
TEST(FfmpegPath, AbsoluteBehindTheFilePrefix) {
  const std::string here = std::filesystem::current_path().string();
  const struct {
    const char* path;
    std::string argument;
  } cases[] = {
      {"-y.mkv", "file:" + here + "/-y.mkv"},
      {"concat:a.mkv", "file:" + here + "/concat:a.mkv"},
      {"/out/thumb%03d.jpg", "file:/out/thumb%03d.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_path(c.path), c.argument) << c.path;
}

TEST(InputOptions, PinTheDemuxerFromTheSniffedExtension) {
  const struct {
    const char* ext;
    const char* demuxer;
  } cases[] = {{"mkv", "matroska"}, {"mp4", "mov"}, {"mov", "mov"}};
  for (const auto& c : cases) {
    const std::vector<std::string> expected = {"-protocol_whitelist", "file", "-f", c.demuxer, "-max_pixels", "8294400",
                                               "-codec_whitelist", std::string(DECODERS), "-i",
                                               "file:" + std::filesystem::absolute("../in put.mkv").string()};
    EXPECT_EQ(input_options("../in put.mkv", c.ext), expected) << c.ext;
  }
}

TEST(Mp4Bitrate, PointTwoBitsPerPixelWithinTwoToFortyMegabits) {
  const struct {
    int w, h;
    Rational fps;
    long long bitrate;
  } cases[] = {
      {1920, 1080, {30, 1}, 12441600},   {1920, 1080, {30000, 1001}, 12429170}, {1280, 720, {30000, 1001}, 5524075},
      {640, 480, {30, 1}, 2000000},      {3840, 2160, {60, 1}, 40000000},       {3840, 2160, {24, 1}, 39813120},
      {2, 2, {1, 1000}, 2000000},        {3840, 2160, {120000, 1001}, 40000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mp4_bitrate(c.w, c.h, c.fps), c.bitrate) << c.w << "x" << c.h << " at " << c.fps.num << "/" << c.fps.den;
}

TEST(Run, ReturnsStandardOutputOfASuccessfulChild) {
  FakePrograms fake;
  // Far more on standard error than a pipe holds: it must pass through, not block.
  fake.add("chatty", "head -c 300000 /dev/zero | tr '\\0' x >&2\nprintf 'out %s' \"$1\"\nexit ${2:-0}\n");
  fake.add("killed", "kill -9 $$\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run({"chatty", "one"}), "out one");
  try {
    run({"chatty", "one", "1"});
    ADD_FAILURE() << "exit status 1 was taken as success";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "could not process video");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.size(), 600000u) << "the child's standard error reaches the engine's";
  EXPECT_THROW(run({"killed"}), ValueError);
  try {
    run({"no-such-program-here"});
    ADD_FAILURE() << "a missing program ran";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

int runs_logged(const FakePrograms& fake) {
  std::ifstream runs(fake.path("runs"));
  int count = 0;
  for (std::string line; std::getline(runs, line);) ++count;
  return count;
}

constexpr char kListing[] =
    "Encoders:\n"
    " V..... = Video\n"
    " ------\n"
    " V....D ffv1                 FFmpeg video codec #1\n"
    " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)\n"
    " V....D h264_videotoolbox    VideoToolbox H.264 Encoder (codec h264)\n"
    " A....D flac                 FLAC (Free Lossless Audio Codec)\n";

// Two MP4 jobs' worth of encoder choice against an ffmpeg that lists the
// encoder (and exits 1, which does not matter): ffmpeg runs once.
bool listed_encoder_is_offered() {
  FakePrograms fake;
  fake.add("ffmpeg", "echo run >> " + fake.path("runs") + "\ncat <<'EOF'\n" + kListing + "EOF\necho noise >&2\nexit 1\n");
  const std::vector<std::string> first = mp4_encoder(1920, 1080, {30, 1});
  const std::vector<std::string> second = mp4_encoder(1280, 720, {30000, 1001});
#ifdef __APPLE__
  const std::vector<std::string> expected = {"-c:v", "h264_videotoolbox", "-allow_sw", "1", "-b:v", "5524075"};
#else
  const std::vector<std::string> expected = {"-c:v", "libx264", "-b:v", "5524075"};
#endif
  return first.back() == "12441600" && second == expected && runs_logged(fake) == 1 && encoders().count("ffv1") &&
         encoders().count("flac");
}

// ffmpeg's script body, or none at all when empty; mp4_encoder must fail twice
// with the MP4 text while ffmpeg runs at most once.
bool encoder_is_missing(const std::string& ffmpeg) {
  FakePrograms fake;
  if (ffmpeg.empty())
    fake.alone();
  else
    fake.add("ffmpeg", "echo run >> " + fake.path("runs") + "\n" + ffmpeg);
  int failures = 0;
  for (int i = 0; i < 2; ++i) {
    try {
      mp4_encoder(1920, 1080, {30, 1});
    } catch (const ValueError& e) {
      failures += std::string(e.what()) == MP4_MISSING;
    }
  }
  return failures == 2 && runs_logged(fake) == (ffmpeg.empty() ? 0 : 1);
}

// The encoder list is read once per process, so each case runs in a fresh
// process of its own.
class Mp4Encoder : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Mp4Encoder, OffersTheListedEncoderWithItsBitrate) {
  EXPECT_EXIT(std::exit(listed_encoder_is_offered() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(Mp4Encoder, MissingEncoderOrFfmpegIsTheMp4Failure) {
  const struct {
    const char* name;
    std::string ffmpeg;
  } cases[] = {
      {"listing without the encoder", "cat <<'EOF'\nEncoders:\n V....D ffv1    FFV1\nEOF\n"},
      {"encoder named in a description only", "echo ' V....D x264rgb  libx264 H.264 RGB'\n"},
      {"ffmpeg that fails silently", "exit 1\n"},
      {"no ffmpeg", ""},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(std::exit(encoder_is_missing(c.ffmpeg) ? 0 : 1), ::testing::ExitedWithCode(0), "") << c.name;
}

}  // namespace
}  // namespace larkvane::video_shield
