/*
 * Drives whole audio jobs through protect() and checks what a caller can see: the file in the
 * output folder, the metrics and their order, the warnings, the progress reports and the error
 * text. A Job holds the temporary folder and collects the progress, write_fixture puts the input
 * there, args() builds the request and read_back opens the result with libsndfile. The expected
 * numbers follow from the limits and percentages in the job's code, so a change there has to be
 * matched here.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "modules/audio_shield/audio_shield.hpp"
#include "modules/audio_shield/test_fixtures.hpp"
#include "modules/errors.hpp"
#include "modules/stages/fake_adapters.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::audio_shield {
namespace {

namespace fs = std::filesystem;

using testing::Content;
using testing::flac_header;
using testing::write_fixture;

struct Written {
  // Zeroed because libsndfile wants the format field to be 0 when it opens a file for reading.
  SF_INFO info{};
  std::vector<float> samples;  // interleaved
};

Written read_back(const fs::path& path) {
  Written w;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
  // A file that cannot be opened comes back with format 0 and no samples, so the comparisons fail
  // instead of the program.
  if (!f) return w;
  w.samples.resize(std::size_t(w.info.frames) * std::size_t(w.info.channels));
  // The buffer is first sized by the header's count, then cut to the frames really decoded, so a
  // header that promises too much shows in samples.size().
  w.samples.resize(std::size_t(sf_readf_float(f, w.samples.data(), w.info.frames)) * std::size_t(w.info.channels));
  sf_close(f);
  return w;
}

struct Job {
  TempDir dir{"lv-audio-test-"};
  fs::path in() const { return dir.path() / "in"; }
  fs::path out() const { return dir.path() / "out"; }
  std::vector<std::pair<double, std::string>> reports;

  // The output folder is made up front, but not the input, so a test that writes none has the
  // missing-file case.
  Job() { fs::create_directory(out()); }

  ProtectArgs args(const std::string& fmt = "lossless", std::vector<std::string> methods = {"harmony"}) {
    ProtectArgs a;
    a.src = in().string();
    a.out_dir = out().string();
    a.methods = std::move(methods);
    a.intensity = 0.05;
    a.fmt = fmt;
    // The callback keeps a pointer to this Job, which must therefore outlive the arguments and
    // stay where it is.
    a.progress = [this](double p, const std::string& m) { reports.emplace_back(p, m); };
    return a;
  }

  // Lists whatever is in the folder, so a temporary file left behind also breaks the comparison.
  // The directory's order is unspecified, which is harmless while the tests expect one name at the
  // most.
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out())) names.push_back(e.path().filename().string());
    return names;
  }
};

// Keys in iteration order; the tests expect the order in which verify() adds them.
std::vector<std::string> keys(const Json& metrics) {
  std::vector<std::string> k;
  for (const auto& [key, value] : metrics.items()) k.push_back(key);
  return k;
}

// Covers choose_output rule by rule. Only the text "lossless" is special there, so "mp3" behaves
// like "original", and OGG input becomes FLAC under either.
TEST(AudioJob, OutputFollowsTheFormatRules) {
  const struct {
    const char* name;
    int input;
    std::string fmt;
    std::string output;
    int written;
    bool mp3_warning;
  } cases[] = {
      {"float WAV, lossless", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "lossless", "protected.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
      {"16-bit WAV, original", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "original", "protected.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
      {"float WAV, original", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "original", "protected.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
      {"extensible WAV, original", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, "original", "protected.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, false},
      {"16-bit FLAC, original", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "original", "protected.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
      {"OGG, original", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "original", "protected.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
      {"MP3, original", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "original", "protected.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true},
      {"MP3, any other format text", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3", "protected.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true},
      {"MP3, lossless", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "lossless", "protected.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
  };
  for (const auto& c : cases) {
    Job job;
    write_fixture(job.in(), c.input, 2, 44100, 30000);
    const ShieldResult r = protect(job.args(c.fmt));
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.engine, "standard") << c.name;
    EXPECT_EQ(job.outputs(), std::vector<std::string>{c.output}) << c.name;
    const Written w = read_back(job.out() / c.output);
    EXPECT_EQ(w.info.format, c.written) << c.name;
    EXPECT_EQ(w.info.channels, 2) << c.name;
    EXPECT_EQ(w.info.samplerate, 44100) << c.name;
    // encode() adds the MP3 warning after the research stages have added theirs, so it is looked
    // for at the end; the empty() test keeps back() from being called on an empty list.
    EXPECT_EQ(!r.warnings.empty() && r.warnings.back() == MP3_WARNING, c.mp3_warning) << c.name;
    EXPECT_EQ(keys(r.metrics), (std::vector<std::string>{"SNR (dB)", "PSNR (dB)", "Masked bins (%)", "SSIM (log-mel)", "Embedding shift"}))
        << c.name;
    // Without research stages this is harmony's own count, masked_num over masked_den, so 100
    // means that no counted cell went over the threshold.
    EXPECT_EQ(r.metrics["Masked bins (%)"].get<double>(), 100.0) << c.name;
    EXPECT_GT(r.metrics["SNR (dB)"].get<double>(), 10.0) << c.name;
    // An unchanged signal would give +inf, so the upper bound proves that the cloak changed
    // something.
    EXPECT_LT(r.metrics["SNR (dB)"].get<double>(), 80.0) << c.name;
    EXPECT_GT(r.metrics["SSIM (log-mel)"].get<double>(), 0.5) << c.name;
  }
}

// The video job's soundtrack: a two-channel 48 kHz float WAV, lossless.
TEST(AudioJob, SoundtrackBecomesTwentyFourBitFlac) {
  Job job;
  write_fixture(job.in(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 48000);
  const ShieldResult r = protect(job.args("lossless"));
  EXPECT_EQ(r.output, "protected.flac");
  EXPECT_EQ(read_back(job.out() / "protected.flac").info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  EXPECT_TRUE(std::isfinite(r.metrics["SNR (dB)"].get<double>()));
  // Decoding reports 5, encoding 85 and verifying 92. With no research stage harmony is given the
  // range up to 80, so the second of two channels ends exactly there.
  const std::vector<std::pair<double, std::string>> expected = {
      {5, "Decoding audio"},
      {45, "Masking threshold \u00b7 channel 1/2"},
      {80, "Masking threshold \u00b7 channel 2/2"},
      {85, "Encoding"},
      {92, "Verifying"}};
  EXPECT_EQ(job.reports, expected);
}

TEST(AudioJob, RefusesUnreadableAndOutOfRangeInput) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error;
  } cases[] = {
      {"missing file", [](const fs::path&) {}, "could not decode audio"},
      {"zero-length file", [](const fs::path& p) { std::ofstream(p).flush(); }, "could not decode audio"},
      {"WAVE without a format chunk",
       [](const fs::path& p) {
         // The length is passed because the literal holds zero bytes, at which a C string would
         // end. The RIFF size 0x24 = 36 is the 44 bytes less the 8 that precede the counted part.
         const std::string bytes("RIFF\x24\0\0\0WAVEjunk that is not a format chunk", 44);
         std::ofstream(p, std::ios::binary) << bytes;
       },
       "could not decode audio"},
      {"empty WAV", [](const fs::path& p) { write_fixture(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 0); },
       "audio shorter than 2048 samples"},
      {"2047 samples", [](const fs::path& p) { write_fixture(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 2047); },
       "audio shorter than 2048 samples"},
      {"10 minutes and one sample", [](const fs::path& p) { write_fixture(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 600 * 8000 + 1); },
       "audio longer than 10 minutes"},
      {"10 minutes and one sample of FLAC", [](const fs::path& p) { write_fixture(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, 600 * 8000 + 1); },
       "audio longer than 10 minutes"},
      {"10 minutes of 8 channels at 192 kHz, more than the memory holds",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary) << flac_header(192000, 8, 192000 * 600); },
       "Audio up to 5:25 is supported at 8 channels and 192 kHz. This one is 10:00."},
  };
  // The last case is refused by the memory budget, checked before the 10 minutes: 4,000,000,000 /
  // 8 bytes / 8 channels = 62,500,000 frames, and at 192 kHz that is 325.5 s, cut down to 5:25.
  // Its file needs only a header, since decoding is never reached.
  for (const auto& c : cases) {
    Job job;
    c.make(job.in());
    try {
      protect(job.args());
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
    // decode() reports its 5 percent only after the limits have passed, so a refused file must not
    // have reported anything.
    EXPECT_TRUE(job.reports.empty()) << c.name << ": progress before the failure";
    EXPECT_TRUE(job.outputs().empty()) << c.name;
  }
}

// The length limit is read from the header, before the samples are decoded: a
// FLAC file whose stream information claims hours refuses at once, although the
// second of audio it holds would pass.
TEST(AudioJob, LengthLimitComesFromTheHeader) {
  Job job;
  write_fixture(job.in(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, 8000);
  std::fstream file(job.in(), std::ios::in | std::ios::out | std::ios::binary);
  // The 36-bit sample count sits in the low nibble of byte 13 and bytes 14 … 17
  // of the stream information, which starts at byte 8 of the file.
  const std::uint64_t claimed = 10ull * 3600 * 8000;
  char byte = 0;
  file.seekg(8 + 13);
  file.get(byte);
  // A file stream needs a seek between reading and writing, and get() has moved on by one byte.
  file.seekp(8 + 13);
  // The high nibble belongs to the bits-per-sample field and is kept. The claimed count,
  // 0x112A8800, fits in 32 bits, so the low nibble becomes 0.
  file.put(char((byte & 0xF0) | int((claimed >> 32) & 0x0F)));
  // Big-endian, as FLAC stores it: the bytes 11, 2A, 88 and 00.
  for (int i = 0; i < 4; ++i) file.put(char((claimed >> (24 - 8 * i)) & 0xFF));
  // Closing flushes the patched bytes before protect() opens the file.
  file.close();
  try {
    protect(job.args());
    ADD_FAILURE() << "no failure";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "audio longer than 10 minutes");
  }
}

// Both limits are inclusive: decode() refuses fewer than 2048 frames and more than 600 · 8000 =
// 4,800,000, so these two lengths must pass and come out with the same number of frames.
TEST(AudioJob, ExactlyTheLimitsAreAccepted) {
  const struct {
    const char* name;
    int sr;
    std::size_t frames;
  } cases[] = {{"2048 samples", 44100, 2048}, {"exactly 10 minutes", 8000, 600 * 8000}};
  for (const auto& c : cases) {
    Job job;
    write_fixture(job.in(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, c.sr, c.frames);
    const ShieldResult r = protect(job.args());
    EXPECT_EQ(r.output, "protected.flac") << c.name;
    EXPECT_EQ(std::size_t(read_back(job.out() / r.output).info.frames), c.frames) << c.name;
  }
}

// Every kind of signal ends in a finite, full-scale-bounded output.
TEST(AudioJob, AwkwardSignalsComeOutFinite) {
  const struct {
    const char* name;
    int format, channels, sr;
    std::size_t frames;
    Content content;
  } cases[] = {
      {"silent stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 20000, Content::silence},
      {"clipped square", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, 20000, Content::square},
      {"float beyond full scale", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 20000, Content::loud},
      {"mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 22050, 20000, Content::music},
      {"6 channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, 20000, Content::music},
      {"8 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 20000, Content::music},
      {"96 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000, 40000, Content::music},
      {"192 kHz", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 192000, 60000, Content::music},
  };
  for (const auto& c : cases) {
    Job job;
    write_fixture(job.in(), c.format, c.channels, c.sr, c.frames, c.content);
    // With "original" the float WAV cases are written as float again, a format that can hold
    // values beyond 1.0, so the peak check below is not met merely by integer clipping.
    const ShieldResult r = protect(job.args("original"));
    const Written w = read_back(job.out() / r.output);
    ASSERT_EQ(w.samples.size(), c.frames * std::size_t(c.channels)) << c.name;
    float peak = 0;
    for (float v : w.samples) {
      ASSERT_TRUE(std::isfinite(v)) << c.name;
      peak = std::max(peak, std::abs(v));
    }
    EXPECT_LE(peak, 1.0f) << c.name;
    // The SNR is left out on purpose: silence has no signal power, so its logarithm is -inf, or
    // NaN if nothing changed.
    for (const char* key : {"PSNR (dB)", "Masked bins (%)", "Embedding shift"})
      EXPECT_TRUE(std::isfinite(r.metrics[key].get<double>())) << c.name << ": " << key;
    EXPECT_EQ(r.metrics["Masked bins (%)"].get<double>(), 100.0) << c.name;
    // A channel's progress comes once per channel, the last at 80.
    int channel_reports = 0;
    // rfind with position 0 tests for a prefix, and the boolean result adds 0 or 1.
    for (const auto& [p, m] : job.reports) channel_reports += m.rfind("Masking threshold", 0) == 0;
    EXPECT_EQ(channel_reports, c.channels) << c.name;
  }
}

// A cut file may either decode as far as it goes or be refused, and both pass. What must not
// happen is another message, a file left behind after a refusal, or an exception that is not a
// ValueError.
TEST(AudioJob, DamagedFilesFailCleanlyOrComeOutWhole) {
  const struct {
    const char* name;
    int format;
    double keep;  // share of the file's bytes kept
  } cases[] = {
      {"WAV cut short", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5},
      {"FLAC cut short", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.5},
      {"OGG cut short", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.5},
      {"MP3 cut short", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.5},
      {"FLAC header only", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.02},
  };
  for (const auto& c : cases) {
    Job job;
    write_fixture(job.in(), c.format, 2, 44100, 44100);
    fs::resize_file(job.in(), std::uintmax_t(double(fs::file_size(job.in())) * c.keep));
    try {
      const ShieldResult r = protect(job.args());
      EXPECT_EQ(job.outputs(), std::vector<std::string>{r.output}) << c.name;
    } catch (const ValueError& e) {
      const std::string text = e.what();
      EXPECT_TRUE(text == "could not decode audio" || text == "audio shorter than 2048 samples") << c.name << ": " << text;
      EXPECT_TRUE(job.outputs().empty()) << c.name;
    }
  }
}

TEST(AudioJob, FailedWriteLeavesNoOutput) {
  // FLAC holds at most 8 channels, so the lossless output of a 9-channel WAV
  // cannot be written.
  Job job;
  write_fixture(job.in(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 9, 8000, 4096);
  // The writer running along the cloak fails first and keeps that to itself. The plain write then
  // fails too, and its error reaches protect() through written.get(), ahead of file.commit(), so
  // nothing is put in place.
  EXPECT_THROW(protect(job.args("lossless")), EngineError);
  EXPECT_TRUE(job.outputs().empty());
}

TEST(AudioJob, OverridesAndDirectCalls) {
  Job job;
  write_fixture(job.in(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 30000);
  ProtectArgs by_intensity = job.args();
  by_intensity.intensity = 0.12;
  const double snr = protect(by_intensity).metrics["SNR (dB)"].get<double>();
  ProtectArgs by_override = job.args();
  // The general intensity stays at 0.05 here, so an equal SNR shows that the method's own value
  // takes its place. Comparing for exact equality also requires that two runs give identical
  // results.
  by_override.intensities = {{"harmony", 0.12}};
  EXPECT_EQ(protect(by_override).metrics["SNR (dB)"].get<double>(), snr);

  // No method at all (a direct call): no change, no masked share.
  const ShieldResult none = protect(job.args("lossless", {}));
  // Without harmony, cloak() copies the input, so the noise sum is 0 and the ratio is +inf.
  // masked_den stays 0, and verify() then omits the share instead of dividing by zero.
  EXPECT_TRUE(std::isinf(none.metrics["SNR (dB)"].get<double>()));
  EXPECT_TRUE(std::isinf(none.metrics["PSNR (dB)"].get<double>()));
  EXPECT_FALSE(none.metrics.contains("Masked bins (%)"));
}

TEST(AudioJob, NoBinInBandLeavesTheShareOut) {
  Job job;
  // At a sample rate of 90 Hz the highest frequency is 45 Hz, which leaves harmony no cell to
  // count. The minimum length is in frames, not seconds, so 4096 frames are enough.
  write_fixture(job.in(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 90, 4096);
  const ShieldResult r = protect(job.args());
  EXPECT_FALSE(r.metrics.contains("Masked bins (%)"));
  EXPECT_EQ(keys(r.metrics), (std::vector<std::string>{"SNR (dB)", "PSNR (dB)", "SSIM (log-mel)", "Embedding shift"}));
}

// With an audio research method the cloak ends at 45, the stage follows, the
// masked share is measured on the final change and the stage's warning comes
// before the MP3 warning. The fake stage finds no speech and changes nothing.
TEST(AudioJob, ResearchStageFollowsTheCloak) {
  // Declared outside the loop so that the fake method stays available to both cases.
  stages::testing::FakeResearch research({{"safespeech", "audio", "SafeSpeech", "exit 0\n"}});
  const struct {
    const char* name;
    std::vector<std::string> methods;
    // In the first case 27 and 45 are the two channels of a cloak whose range ends at 45, and the
    // second 45 is the stage. A stage alone has no channel reports, so 45 appears once.
    std::vector<double> percents;
  } cases[] = {
      {"harmony and a stage", {"harmony", "safespeech"}, {5, 27, 45, 45, 85, 92}},
      {"a stage alone", {"safespeech"}, {5, 45, 85, 92}},
  };
  for (const auto& c : cases) {
    Job job;
    // MP3 input kept as MP3 brings the encoder's warning in as well, so the order of the two
    // warnings can be checked.
    write_fixture(job.in(), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 30000);
    const ShieldResult r = protect(job.args("original", c.methods));
    EXPECT_EQ(r.engine, "research") << c.name;
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"SafeSpeech skipped: no English speech found.", MP3_WARNING})) << c.name;
    std::vector<double> percents;
    for (const auto& [p, m] : job.reports) percents.push_back(p);
    EXPECT_EQ(percents, c.percents) << c.name;
    ASSERT_TRUE(r.metrics.contains("Masked bins (%)")) << c.name;
    // With a research method planned, verify() measures this share anew from the input and the
    // final signal and does not use harmony's count, so a value exists even when harmony was not
    // chosen.
    const double share = r.metrics["Masked bins (%)"].get<double>();
    if (c.methods.size() == 1)
      EXPECT_EQ(share, 100.0) << c.name;  // an unchanged signal is under any threshold
    else
      EXPECT_GT(share, 90.0) << c.name;
  }
}

}  // namespace
}  // namespace larkvane::audio_shield
