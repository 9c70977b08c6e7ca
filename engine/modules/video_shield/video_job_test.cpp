/*
 * Runs protect() from end to end on short clips made on the spot, and checks the written file, the
 * metrics, the warnings, the progress reports and the error texts. A test puts its input in the
 * fixture's work folder and calls protect_file, which sets the environment, collects what the job
 * reports in a JobRun and looks for leftovers. Tests of failing programs first write a script
 * named ffmpeg into bin(), which stands first on the job's PATH; the script answers or limits one
 * kind of call and hands the others to the real program.
 */
#include "modules/video_shield/video_shield.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "modules/video_shield/constants.hpp"
#include "modules/video_shield/soundtrack.hpp"
#include "modules/video_shield/video_test_support.hpp"

namespace larkvane::video_shield {
namespace {

using namespace video_test;
using Strings = std::vector<std::string>;

// Looked up before any test puts bin() on PATH, so that a fake script can exec the real program
// instead of finding itself again.
const std::string FFMPEG = find_program("ffmpeg");
// One 64 × 48 frame at three bytes a pixel, 9216 bytes. fake_decoder counts in this unit, so the
// tests that use it need inputs of that size.
constexpr std::size_t FRAME_BYTES = 64 * 48 * 3;

// result stays empty when protect() threw, and error then holds the exception's text.
struct JobRun {
  std::optional<ShieldResult> result;
  std::string error;
  // Percent and message of each report in the order they came, with the percent cut to a whole
  // number: 13.4 is kept as 13.
  std::vector<std::pair<int, std::string>> progress;
};

// Every job runs with its own TMPDIR, and optionally with fake programs first
// on PATH; after each, no child of this process and no temporary folder may be
// left.
class VideoJobTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so these folders start empty. "tmp" holds
  // nothing but what a job puts there, which is what lets protect_file demand that it be empty
  // afterwards.
  void SetUp() override {
    fs::create_directory(work.path() / "tmp");
    fs::create_directory(work.path() / "out");
    fs::create_directory(bin());
  }

  fs::path media(const std::string& name) const { return work.path() / name; }
  fs::path out() const { return work.path() / "out"; }
  fs::path bin() const { return work.path() / "bin"; }

  // Runs one job with out() as its output folder. A thrown std::exception becomes text in the
  // JobRun, so the checks for leftovers also run after a failed job.
  JobRun protect_file(const fs::path& src, const std::string& ext, const Strings& methods,
                      const std::string& fmt = "lossless", const std::vector<Region>& regions = {},
                      const std::vector<std::pair<std::string, double>>& intensities = {}) {
    ScopedEnv tmpdir("TMPDIR", (work.path() / "tmp").string());
    // bin() stays empty unless the test wrote a script there, and the search then falls through to
    // the real programs.
    ScopedEnv path("PATH", bin().string() + ":" + std::getenv("PATH"));
    JobRun run;
    ProtectArgs args;
    args.src = src.string();
    args.out_dir = out().string();
    args.ext = ext;
    args.methods = methods;
    // On the 8-bit scale this is 0.05 × 255 = 12.75 levels, which explains the limit of 13 that
    // WritesTheProtectedVideo sets for L∞.
    args.intensity = 0.05;
    args.intensities = intensities;
    args.fmt = fmt;
    args.regions = regions;
    args.progress = [&](double percent, const std::string& message) { run.progress.emplace_back(int(percent), message); };
    try {
      run.result = protect(args);
    } catch (const std::exception& failure) {
      run.error = failure.what();
    }
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a JobRun can't do.
    EXPECT_TRUE(own_children().empty()) << src.filename() << ": a child is left";
    EXPECT_TRUE(fs::is_empty(work.path() / "tmp")) << src.filename() << ": a temporary folder is left";
    return run;
  }

  // A fake ffmpeg that answers the frame decoder's call with `frames` frames of
  // zeros and the exit status `code`, and runs the real ffmpeg otherwise.
  void fake_decoder(std::size_t frames, int code) {
    // The script tells the decoder's call by its argument pipe:1, the frames' way out. For 5
    // frames it sends 5 × 9216 = 46080 zero bytes and exits without starting the real program.
    write_script(bin(), "ffmpeg",
                 "for a in \"$@\"; do if [ \"$a\" = pipe:1 ]; then head -c " + std::to_string(frames * FRAME_BYTES) +
                     " /dev/zero; exit " + std::to_string(code) + "; fi; done\nexec " + FFMPEG + " \"$@\"\n");
  }

  TempDir work{"video-job-test-"};
};

// Keeps the order in which the object lists its keys. The expected lists aren't alphabetical, so
// comparing with them also checks that the metrics stay in the order they were inserted.
Strings keys(const Json& object) {
  Strings names;
  for (const auto& [k, v] : object.items()) names.push_back(k);
  return names;
}

const Strings METRICS = {"PSNR (dB)", "SSIM", "L∞ (/255)", "Frames"};
const Strings METRICS_AUDIO = {"PSNR (dB)", "SSIM", "L∞ (/255)", "Frames", "Audio SNR (dB)"};

TEST_F(VideoJobTest, WritesTheProtectedVideo) {
  // One input and all that its job must yield. A case has regions just where it expects no
  // measured change at all.
  struct Case {
    const char* name;
    Strings make;  // ffmpeg arguments of the input, output path last
    std::string ext;
    Strings methods;
    std::string fmt;
    std::vector<Region> regions;
    std::string output, size, codec, audio;  // audio: "codec channels rate" or ""
    Strings warnings, metrics;
    // Just the start of the sequence: the test compares as many reports as are listed here and
    // leaves the rest to the check that percents don't fall.
    std::vector<int> first_progress;
  };
  const std::string pattern = "testsrc=size=64x48:rate=25:duration=1";
  // An odd width and height. 4:2:0 video in MP4 needs even sides, so that case expects 64x48,
  // while the FFV1 case must keep 65x49.
  const std::string odd = "testsrc=size=65x49:rate=25:duration=1";
  // The source is mono at 44100 Hz, so an expected "2 48000" shows that the job converted both the
  // channels and the rate.
  const std::string tone = "sine=duration=1:sample_rate=44100";
  // The early percents tell which steps ran: 2 appears with a sound track, 4 when harmony also
  // works on it, and 8 is absent for vanish alone. 13 is the first of 25 frames, in line with 10 +
  // 85 × 1/25 = 13.4. The variable-rate case moves frames 11 to 24 five places later and stops its
  // list before the first frame's percent.
  const Case cases[] = {
      {"glaze and harmony with sound",
       {"-f", "lavfi", "-i", pattern, "-f", "lavfi", "-i", tone, "-c:v", "mpeg4", "-c:a", "flac", "in.mkv"}, "mkv",
       {"glaze", "harmony"}, "lossless", {}, "protected.mkv", "64x48", "ffv1", "flac 2 48000", {}, METRICS_AUDIO,
       {1, 2, 4, 8, 13}},
      {"glaze without harmony keeps the sound",
       {"-f", "lavfi", "-i", pattern, "-f", "lavfi", "-i", tone, "-c:v", "mpeg4", "-c:a", "aac", "in.mov"}, "mov",
       {"glaze"}, "lossless", {}, "protected.mkv", "64x48", "ffv1", "flac 2 48000", {}, METRICS, {1, 2, 8, 13}},
      {"vanish alone", {"-f", "lavfi", "-i", pattern, "-c:v", "mpeg4", "in.mkv"}, "mkv", {"vanish"}, "lossless",
       {{0.1, 0.75, 0.8, 0.2}}, "protected.mkv", "64x48", "ffv1", "", {REGIONS_WARNING}, METRICS, {1, 13}},
      {"no sound with harmony chosen", {"-f", "lavfi", "-i", pattern, "-c:v", "mpeg4", "in.mkv"}, "mkv",
       {"glaze", "harmony"}, "lossless", {}, "protected.mkv", "64x48", "ffv1", "", {}, METRICS, {1, 8, 13}},
      {"odd size to mp4",
       {"-f", "lavfi", "-i", odd, "-f", "lavfi", "-i", tone, "-c:v", "mpeg4", "-c:a", "flac", "in.mkv"}, "mkv",
       {"glaze"}, "original", {}, "protected.mp4", "64x48", "h264", "aac 2 48000", {MP4_WARNING, METRICS_WARNING},
       METRICS, {1, 2, 8, 13}},
      {"odd size to mkv", {"-f", "lavfi", "-i", odd, "-c:v", "mpeg4", "in.mkv"}, "mkv", {"nightshade"}, "lossless",
       {}, "protected.mkv", "65x49", "ffv1", "", {}, METRICS, {1, 8, 13}},
      {"10-bit HDR",
       {"-f", "lavfi", "-i", pattern, "-c:v", "libx264", "-pix_fmt", "yuv420p10le", "-color_trc", "smpte2084",
        "-color_primaries", "bt2020", "-colorspace", "bt2020nc", "in.mkv"},
       "mkv", {"glaze"}, "original", {}, "protected.mp4", "64x48", "h264", "", {HDR_WARNING, MP4_WARNING, METRICS_WARNING},
       METRICS, {1, 8, 13}},
      {"variable frame rate",
       {"-f", "lavfi", "-i", pattern, "-vf", "setpts='(N+if(gt(N,10),5,0))/25/TB'", "-fps_mode", "vfr", "-c:v",
        "mpeg4", "in.mkv"},
       "mkv", {"glaze"}, "lossless", {}, "protected.mkv", "64x48", "ffv1", "", {}, METRICS, {1, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the bare file name at the end is replaced by a path in the work folder.
    Strings make = c.make;
    const fs::path src = media(make.back());
    make.back() = src.string();
    make_media(make);
    // Most cases write protected.mkv, so a file left by the previous case could pass for this
    // one's output.
    fs::remove_all(out());
    fs::create_directory(out());

    JobRun run = protect_file(src, c.ext, c.methods, c.fmt, c.regions);
    // Fatal, as the lines below read the result; the cases that follow are then not run either.
    ASSERT_TRUE(run.result) << run.error;
    const ShieldResult& r = *run.result;
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.engine, "standard");
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(keys(r.metrics), c.metrics);

    const Streams streams = describe(out() / r.output);
    const Json& v = streams.video;
    EXPECT_EQ(std::to_string(v.value("width", 0)) + "x" + std::to_string(v.value("height", 0)), c.size);
    EXPECT_EQ(v.value("codec_name", ""), c.codec);
    // Holds for the 10-bit input too, which must come down to 8 bits.
    if (c.codec == "h264") {
      EXPECT_EQ(v.value("pix_fmt", ""), "yuv420p");
    }
    // Stays empty for a file without sound, to match the "" in its case. ffprobe writes the
    // channels as a number but the sample rate as text, hence the two kinds of default.
    std::string audio = streams.audio.value("codec_name", "");
    if (!audio.empty())
      audio += " " + std::to_string(streams.audio.value("channels", 0)) + " " + streams.audio.value("sample_rate", "");
    EXPECT_EQ(audio, c.audio);
    // The metric must equal the frames counted in the written file, not the number expected from
    // the input's length.
    EXPECT_EQ(std::to_string(r.metrics["Frames"].get<int>()), v.value("nb_read_frames", ""));

    const double linf = r.metrics["L∞ (/255)"].get<double>();
    // The case with regions runs vanish alone. Masked pixels count as unchanged in the measures,
    // so the exact values for an untouched frame mean that nothing outside the mask moved.
    if (c.regions.empty()) {
      EXPECT_GT(linf, 0.0);
      EXPECT_LE(linf, 13.0);
      EXPECT_LT(r.metrics["SSIM"].get<double>(), 1.0);
    } else {
      EXPECT_EQ(linf, 0.0);
      EXPECT_TRUE(std::isinf(r.metrics["PSNR (dB)"].get<double>()));
      EXPECT_EQ(r.metrics["SSIM"].get<double>(), 1.0);
    }

    std::vector<int> first;
    for (std::size_t i = 0; i < run.progress.size() && i < c.first_progress.size(); ++i)
      first.push_back(run.progress[i].first);
    EXPECT_EQ(first, c.first_progress);
    // The verb depends on whether vanish is the sole method. Messages are checked from 10 percent
    // on, where the frames begin; the steps before that have their own texts.
    const std::string verb = c.methods == Strings{"vanish"} ? "Removing text" : "Cloaking frames";
    int previous = 0;
    for (const auto& [percent, message] : run.progress) {
      // Equal percents may follow each other, but a report must not fall behind an earlier one.
      EXPECT_GE(percent, previous) << message;
      previous = percent;
      if (percent >= 10) {
        // rfind with start 0 can match at the very beginning only, so this is a test for a prefix.
        EXPECT_EQ(message.rfind(verb + " \u00b7 ", 0), 0u) << message;
      }
    }
  }
}

// FFV1 refuses 16 slices on frames under 4 pixels a side.
TEST_F(VideoJobTest, TheSmallestFramesEncodeLosslessly) {
  // 2 is the shortest side that probe() accepts. The other two sizes put an odd side of 3 once in
  // the width and once in the height.
  for (const char* size : {"2x2", "3x7", "7x3"}) {
    const fs::path src = media(std::string("tiny-") + size + ".mkv");
    make_clip(src, {"-c:v", "mpeg4"}, std::string("testsrc=size=") + size + ":rate=25:duration=0.4", false);
    JobRun run = protect_file(src, "mkv", {"glaze"});
    ASSERT_TRUE(run.result) << size << ": " << run.error;
    const fs::path file = out() / "protected.mkv";
    EXPECT_EQ(stream_entry(file, "v", "width") + "x" + stream_entry(file, "v", "height"), size);
    EXPECT_EQ(stream_entry(file, "v", "codec_name"), "ffv1") << size;
  }
}

TEST_F(VideoJobTest, RotatedPhoneVideoComesOutUpright) {
  make_clip(media("plain.mp4"), {"-c:v", "mpeg4"});
  // The stream is copied, so its pixels stay 64 × 48 and just the tag asks for a turn. The
  // assertion below makes sure of that; otherwise 48x64 at the end would prove nothing about the
  // job.
  make_media({"-i", media("plain.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
              media("phone.mp4").string()});
  ASSERT_EQ(stream_entry(media("phone.mp4"), "v", "width"), "64");
  JobRun run = protect_file(media("phone.mp4"), "mp4", {"glaze"});
  ASSERT_TRUE(run.result) << run.error;
  const fs::path file = out() / "protected.mkv";
  EXPECT_EQ(stream_entry(file, "v", "width") + "x" + stream_entry(file, "v", "height"), "48x64");
}

// A relative output folder whose name ffmpeg could take for a protocol.
TEST_F(VideoJobTest, RelativeOutputFolderWithAColon) {
  make_clip(media("in.mkv"), {"-c:v", "mpeg4", "-c:a", "flac"});
  fs::create_directory(work.path() / "a:b");
  // The working folder belongs to the whole process. It is put back before the checks, and the
  // exception is caught, so that a failure can't leave later tests in this test's folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(work.path());
  // Built by hand because protect_file passes out() as the output folder, not a relative name.
  ProtectArgs args;
  args.src = media("in.mkv").string();
  args.out_dir = "a:b";
  args.ext = "mkv";
  args.methods = {"glaze", "harmony"};
  std::string error;
  {
    ScopedEnv tmpdir("TMPDIR", (work.path() / "tmp").string());
    try {
      protect(args);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
  }
  fs::current_path(cwd);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(fs::exists(work.path() / "a:b" / "protected.mkv"));
}

TEST_F(VideoJobTest, BadInputEndsInItsMessage) {
  make_clip(media("good.mkv"), {"-c:v", "mpeg4", "-c:a", "flac"});
  std::ifstream good(media("good.mkv"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(good)), std::istreambuf_iterator<char>());
  // Half of a good file: its beginning is intact, but the data breaks off.
  std::ofstream(media("truncated.mkv"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::string garbage(4096, '\0');
  // A formula instead of random bytes, so a failure repeats on the next run. It starts with 13,
  // then (7919 + 13) % 251 = 151.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919 + 13) % 251);
  std::ofstream(media("corrupt.mkv"), std::ios::binary) << "\x1a\x45\xdf\xa3" << garbage;
  make_media({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "flac", media("sound.mkv").string()});

  struct Case {
    const char* file;
    Strings accepted;  // the message, or "" for a protected output
  };
  // The cut file has three accepted endings, since the job may get through with the frames that
  // are there, fail in the decoder, or find no length.
  const Case cases[] = {
      {"corrupt.mkv", {"This video couldn't be read, or its codec isn't supported."}},
      {"sound.mkv", {"This file has no video track."}},
      {"truncated.mkv", {"", "could not decode video", "This video has no readable length."}},
  };
  for (const auto& c : cases) {
    JobRun run = protect_file(media(c.file), "mkv", {"glaze", "harmony"});
    const std::string got = run.result ? "" : run.error;
    EXPECT_NE(std::find(c.accepted.begin(), c.accepted.end(), got), c.accepted.end()) << c.file << ": " << got;
    if (!run.result) {
      // An input that is refused may have caused one report at most. A decoding failure is exempt,
      // because it comes after the work has started.
      EXPECT_TRUE(run.progress.size() <= 1 || run.error == "could not decode video") << c.file;
    }
  }
}

TEST_F(VideoJobTest, DecoderOutcomes) {
  make_clip(media("in.mkv"), {"-c:v", "mpeg4", "-c:a", "flac"});
  const VideoInfo info = probe(media("in.mkv").string(), "mkv");
  const double fps = double(info.fps.num) / double(info.fps.den);
  const auto expected = std::int64_t(std::nearbyint(info.seconds * fps));
  // The largest number of frames the job takes for this input: floor(25 × 1.1 + 25) = floor(52.5)
  // = 52. The table tries this number and the one after it.
  const auto most = std::size_t(std::floor(double(expected) * 1.1 + fps));
  // The percents in the table are worked out for 25 frames, so they mean nothing if the input has
  // another length.
  ASSERT_EQ(expected, 25);

  struct Case {
    const char* name;
    std::size_t frames;
    int code;
    std::string error;
    // Compared for jobs that give a result; the failing cases carry a 0 that isn't read.
    int last_progress;
  };
  // Ten of 25 frames end at 10 + 85 × 10/25 = 44, as a short stream with exit status 0 is still a
  // success. With 52 frames the percent stops at 95. Too many frames end in another message than a
  // decoder that fails or sends nothing.
  const Case cases[] = {
      {"dies mid-stream", 5, 1, "could not decode video", 0},
      {"no frame", 0, 0, "could not decode video", 0},
      {"fewer frames than expected", 10, 0, "", 44},
      {"more frames, within the limit", most, 0, "", 95},
      {"one frame past the limit", most + 1, 0, "could not process video", 0},
  };
  for (const auto& c : cases) {
    // Replaces the script of the previous case. probe() calls ffprobe, which isn't faked, so the
    // expected length stays that of the real input.
    fake_decoder(c.frames, c.code);
    JobRun run = protect_file(media("in.mkv"), "mkv", {"glaze"});
    EXPECT_EQ(run.error, c.error) << c.name;
    if (!run.result) continue;
    EXPECT_EQ(run.result->metrics["Frames"].get<std::size_t>(), c.frames) << c.name;
    EXPECT_EQ(run.progress.back().first, c.last_progress) << c.name;
    // In the 52-frame case frame 25 already reaches 95, and the 27 frames after it must not report
    // it again.
    int at_95 = 0;
    for (const auto& [percent, message] : run.progress) at_95 += percent == 95;
    EXPECT_LE(at_95, 1) << c.name;
  }
}

TEST_F(VideoJobTest, OneExpectedFrameReportsItsEndAtOnce) {
  // 0.04 s at 25 fps is a single expected frame, while the decoder sends three, well under the
  // limit of floor(1 × 1.1 + 25) = 26. The first frame therefore reaches 10 + 85 × 1/1 = 95, and
  // no later one may report "2/1".
  make_clip(media("one.mkv"), {"-c:v", "mpeg4"}, "testsrc=size=64x48:rate=25:duration=0.04", false);
  fake_decoder(3, 0);
  JobRun run = protect_file(media("one.mkv"), "mkv", {"glaze"});
  ASSERT_TRUE(run.result) << run.error;
  ASSERT_FALSE(run.progress.empty());
  EXPECT_EQ(run.progress.back(), (std::pair<int, std::string>{95, "Cloaking frames \u00b7 1/1"}));
  EXPECT_EQ(run.result->metrics["Frames"].get<int>(), 3);
}

TEST_F(VideoJobTest, EncoderFailureNamesTheOutputFormat) {
  make_clip(media("in.mkv"), {"-c:v", "mpeg4"}, "testsrc=size=64x48:rate=25:duration=1", false);
  // The encoder may write one block before the file-size limit ends it, as on a full disk.
  write_script(bin(), "ffmpeg",
               "for a in \"$@\"; do if [ \"$a\" = pipe:0 ]; then ulimit -f 1; fi; done\nexec " + FFMPEG +
                   " \"$@\"\n");
  // The same broken encoder gives a different message for each output format. The limit is set
  // just for the call that reads pipe:0, so the steps before the encoder work as usual.
  EXPECT_EQ(protect_file(media("in.mkv"), "mkv", {"glaze"}).error, "could not encode video");
  EXPECT_EQ(protect_file(media("in.mkv"), "mkv", {"glaze"}, "original").error, MP4_MISSING);
}

}  // namespace
}  // namespace larkvane::video_shield
