/*
 * Runs prepare_soundtrack on small clips made with ffmpeg and inspects the files it leaves behind.
 * run_step builds the job plan, calls the step once and gathers the track, the warnings and the
 * progress values, so that a test can tell how far the step got: no progress without an audio
 * index, 2 once extraction begins, 4 once cloaking begins. The tests cover the extracted format, a
 * clip without sound, a codec that cannot be decoded, and cloaking that succeeds or is refused.
 */
#include "modules/video_shield/soundtrack.hpp"

#include <gtest/gtest.h>

#include "modules/video_shield/ffmpeg.hpp"
#include "modules/video_shield/video_test_support.hpp"

namespace larkvane::video_shield {
namespace {

using namespace video_test;

// The extension is fixed to "mkv", so clips passed here must be Matroska files.
Args upload_for(const fs::path& clip) { return upload_args(input_options(clip.string(), "mkv")); }

struct StepRun {
  Soundtrack track;
  std::vector<std::string> warnings;
  std::vector<int> progress;
};

// args.src and args.out_dir are left unset: the step takes its input from the upload arguments and
// writes under temp.
StepRun run_step(const fs::path& clip, std::optional<int> audio_index, const fs::path& temp,
             std::vector<std::string> methods, std::vector<std::pair<std::string, double>> intensities = {}) {
  StepRun run;
  ProtectArgs args;
  args.methods = std::move(methods);
  args.intensities = std::move(intensities);
  // The callback holds a reference to the local run, so it may be called only before run_step
  // returns.
  args.progress = [&](double percent, const std::string&) { run.progress.push_back(int(percent)); };
  run.track = prepare_soundtrack(upload_for(clip), audio_index, temp, args, stages::plan_job("video", args), run.warnings);
  return run;
}

class SoundtrackTest : public ::testing::Test {
 protected:
  // Clips go in dir and the step's own files in temp, so a test can check temp for emptiness
  // without seeing its input.
  TempDir dir{"soundtrack-test-"};
  TempDir temp{"soundtrack-job-"};
};

TEST_F(SoundtrackTest, ExtractsTheFirstAudioStreamAsStereo48kFloat) {
  fs::path clip = dir.path() / "surround.mkv";
  // 5.1 at 44100 Hz in the first audio stream, a second stream after it.
  make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100:duration=1", "-f", "lavfi", "-i", "sine=duration=0.5", "-map",
              "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg4", "-c:a", "flac", "-filter:a:0",
              "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", clip.string()});
  ASSERT_EQ(stream_entry(clip, "a", "channels"), "6");
  ASSERT_EQ(stream_entry(clip, "a", "sample_rate"), "44100");
  // The index counts all streams of the file, not just audio: video is 0, the 5.1 stream 1 and the
  // second sine 2.
  StepRun run = run_step(clip, 1, temp.path(), {"glaze"});
  ASSERT_TRUE(run.track.file);
  EXPECT_EQ(*run.track.file, temp.path() / "a.wav");
  EXPECT_EQ(stream_entry(*run.track.file, "a", "channels"), "2");
  EXPECT_EQ(stream_entry(*run.track.file, "a", "sample_rate"), "48000");
  EXPECT_EQ(stream_entry(*run.track.file, "a", "codec_name"), "pcm_f32le");
  // Comparing three characters ignores the digits after the first decimal. The second audio stream
  // lasts 0.5 s, so picking it by mistake would fail here.
  EXPECT_EQ(stream_entry(*run.track.file, "a", "duration").substr(0, 3), "1.0");
  EXPECT_TRUE(run.warnings.empty());
  EXPECT_TRUE(run.track.metrics.empty());
  EXPECT_EQ(run.progress, std::vector<int>{2});
}

TEST_F(SoundtrackTest, NoAudioStreamDoesNothing) {
  fs::path clip = dir.path() / "silent.mkv";
  make_clip(clip, {"-c:v", "mpeg4"}, "testsrc=size=64x48:rate=25:duration=1", false);
  // Harmony is chosen on purpose: the empty index alone must end the step before it reports
  // progress or creates a file.
  StepRun run = run_step(clip, std::nullopt, temp.path(), {"glaze", "harmony"});
  EXPECT_FALSE(run.track.file);
  EXPECT_TRUE(run.warnings.empty());
  EXPECT_TRUE(run.progress.empty());
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(SoundtrackTest, UndecodableAudioLeavesTheOutputSilent) {
  fs::path clip = dir.path() / "mp2.mkv";
  make_clip(clip, {"-c:v", "mpeg4", "-c:a", "mp2"});  // mp2 is not among the allowed decoders
  StepRun run = run_step(clip, 1, temp.path(), {"glaze", "harmony"});
  EXPECT_FALSE(run.track.file);
  EXPECT_EQ(run.warnings, std::vector<std::string>{SOUNDTRACK_UNREADABLE});
  // Without a 4, the step returned after the failed extraction although harmony was chosen.
  EXPECT_EQ(run.progress, std::vector<int>{2});
}

TEST_F(SoundtrackTest, HarmonyCloaksTheSoundtrackOrLeavesItWithAReason) {
  struct Case {
    const char* name;
    std::string tone;  // lavfi source of the sound
    std::vector<std::pair<std::string, double>> intensities;
    std::string warning;  // "" when cloaked
  };
  // At 48000 Hz the 30 ms tone has 0.03 × 48000 = 1440 samples, under the 2048 named in the
  // expected warning, while one second has 48000.
  const Case cases[] = {
      {"one second", "sine=duration=1", {}, ""},
      {"one second, harmony at 0.12", "sine=duration=1", {{"harmony", 0.12}}, ""},
      {"30 ms", "sine=duration=0.03", {}, "Soundtrack left unchanged: audio shorter than 2048 samples"},
  };
  std::vector<double> snr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh job folder, because the step's mkdir of "a" would fail on the one
    // left by the case before.
    TempDir job("soundtrack-job-");
    fs::path clip = dir.path() / "clip.mkv";
    make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i", c.tone, "-c:v",
                "mpeg4", "-c:a", "flac", clip.string()});
    StepRun run = run_step(clip, 1, job.path(), {"glaze", "harmony"}, c.intensities);
    ASSERT_TRUE(run.track.file);
    EXPECT_EQ(run.progress, (std::vector<int>{2, 4}));
    if (c.warning.empty()) {
      EXPECT_TRUE(run.warnings.empty());
      EXPECT_EQ(run.track.file->parent_path(), job.path() / "a");
      EXPECT_EQ(stream_entry(*run.track.file, "a", "codec_name"), "flac");
      ASSERT_TRUE(run.track.metrics.contains("Audio SNR (dB)"));
      EXPECT_EQ(run.track.metrics.size(), 1u);
      // Values are added in case order and only for cloaked cases, so snr[0] is the default
      // intensity and snr[1] is 0.12.
      snr.push_back(run.track.metrics["Audio SNR (dB)"].get<double>());
    } else {
      EXPECT_EQ(run.warnings, std::vector<std::string>{c.warning});
      EXPECT_EQ(*run.track.file, job.path() / "a.wav");
      EXPECT_TRUE(run.track.metrics.empty());
    }
  }
  // The override is the soundtrack's ε: a stronger cloak, a lower SNR.
  ASSERT_EQ(snr.size(), 2u);
  // Both cases use the same tone, so a drop of 3 dB means about twice the noise power.
  EXPECT_LT(snr[1], snr[0] - 3.0);
}

}  // namespace
}  // namespace larkvane::video_shield
