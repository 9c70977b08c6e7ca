/*
 * Checks probe records against files made on the spot: PNG headers, sounds written with
 * libsndfile, clips made by ffmpeg and deliberately broken bytes. Most tests compare a whole
 * dumped record, which fixes the key order and number format as well as the values. The last one
 * sends a mixed list through the threaded probe and compares it with probing each file alone. The
 * ffmpeg program has to be on the search path for the tests that make clips.
 */
#include "cli/probe_mode.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sndfile.h>

#include "base/child_process.hpp"
#include "cli/events.hpp"
#include "modules/errors.hpp"
#include "modules/image_shield/test_images.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::cli {
namespace {

using namespace std::string_literals;
using image_shield::testing::png_header;

// Gives each test its own temporary folder, since GoogleTest builds a new fixture object per test.
// The helpers return the full path of the file they made, which is also the path expected in the
// record.
class ProbeFile : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_.path() / name).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
  }
  std::string sound(const std::string& name, int format, int rate, int channels, sf_count_t frames) {
    const std::string path = (dir_.path() / name).string();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
    // Samples are interleaved, so the buffer holds frames times channels: 22050 stereo frames need
    // 44100 floats. The write below counts frames, not samples.
    std::vector<float> silence(std::size_t(frames) * std::size_t(channels), 0.0f);
    sf_writef_float(file, silence.data(), frames);
    sf_close(file);
    return path;
  }
  std::string clip(const std::string& name, const std::string& size) {
    const std::string path = (dir_.path() / name).string();
    ChildOptions options;
    options.out = Stdio::Null;
    // A duration of 0.4 seconds at 10 frames a second makes four frames. The container follows
    // from the extension in `name`, while the codec stays the same.
    const Captured made = run_captured({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                        "testsrc=s=" + size + ":d=0.4:r=10", "-c:v", "mpeg4", path},
                                       options);
    EXPECT_TRUE(made.status.success()) << "ffmpeg could not make " << name;
    return path;
  }
  // The path is pasted in without JSON escaping, so this works only for paths that need none.
  std::string expected(const std::string& path, const std::string& rest) {
    return R"({"event":"probe","path":")" + path + "\"," + rest + "}";
  }
  TempDir dir_{"lv-probe-test-"};
};

// Whole records: key order, and integers written as integers.
TEST_F(ProbeFile, ImageRecords) {
  // Most sizes exercise the rounding up: 333 × 333 is 0.110889 and becomes 0.12. In binary
  // floating point 0.07 × 100 and 1.1 × 100 land just above 7 and 110, so without the first
  // rounding they would come out as 0.08 and 1.11.
  const struct {
    std::uint32_t w, h;
    const char* megapixels;
  } cases[] = {
      {1920, 1080, "2.08"}, {3840, 2160, "8.3"}, {1000, 1000, "1.0"}, {333, 333, "0.12"},
      {1, 1, "0.01"},       {70, 1000, "0.07"},  {1100, 1000, "1.1"},
  };
  for (const auto& c : cases) {
    const std::string bytes = png_header(c.w, c.h);
    // PNG bytes under a .jpg name: the expected "png" shows that the type comes from the contents.
    const std::string path = write("image.jpg", bytes);
    EXPECT_EQ(probe_file(path).dump(),
              expected(path, R"("type":"image","ext":"png","size":)" + std::to_string(bytes.size()) + R"(,"width":)" +
                                 std::to_string(c.w) + R"(,"height":)" + std::to_string(c.h) +
                                 R"(,"megapixels":)" + c.megapixels))
        << c.w << "x" << c.h;
  }
}

TEST_F(ProbeFile, AudioSecondsFromTheHeader) {
  // The expected length is frames over rate, so 22050 frames at 44100 Hz give 0.5 whatever the
  // channel count.
  const struct {
    const char* name;
    std::string path;
    const char* ext;
    double seconds;
  } cases[] = {
      {"wav", sound("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 22050), "wav", 0.5},
      {"flac", sound("a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1, 1000), "flac", 1000.0 / 48000.0},
      {"ogg", sound("a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1, 22050 * 3), "ogg", 3.0},
  };
  for (const auto& c : cases) {
    const Json record = probe_file(c.path);
    ASSERT_FALSE(record.contains("error")) << c.name << ": " << record.dump();
    EXPECT_EQ(record["type"], "audio") << c.name;
    EXPECT_EQ(record["ext"], c.ext) << c.name;
    EXPECT_TRUE(record["seconds"].is_number_float()) << c.name;
    EXPECT_DOUBLE_EQ(record["seconds"].get<double>(), c.seconds) << c.name;
    // The six keys are event, path, type, ext, size and seconds; a width or height slipping into
    // an audio record would fail here.
    EXPECT_EQ(record.size(), 6u) << c.name << ": " << record.dump();
  }
}

TEST_F(ProbeFile, VideoRecords) {
  const std::string small = clip("small.mkv", "64x48");
  // Larger than the 3840×2160 limit, so this clip should yield the limit record instead of
  // measurements.
  const std::string big = clip("big.mp4", "4096x2304");
  struct stat st;
  ::stat(small.c_str(), &st);
  EXPECT_EQ(probe_file(small).dump(), expected(small, R"("type":"video","ext":"mkv","size":)" +
                                                          std::to_string(st.st_size) +
                                                          R"(,"width":64,"height":48,"seconds":0.4)"));
  EXPECT_EQ(probe_file(big).dump(),
            expected(big, R"("error":"Videos up to 3840×2160 are supported. This one is 4096×2304.","code":"limit")"));
}

TEST_F(ProbeFile, FailureRecords) {
  const std::string folder = (dir_.path() / "folder.png").string();
  ::mkdir(folder.c_str(), 0700);
  // The rows follow the probe's stages: the file check, then sniffing, then the header readers.
  // Names are often misleading on purpose, as with HEIC bytes in photo.mp4. Literals with zero
  // bytes carry the `s` suffix, because a plain literal turned into a string would end at its
  // first zero. The cut PNG keeps 20 bytes, which end after the width and before the height.
  const struct {
    const char* name;
    std::string path;
    const char* error;
  } cases[] = {
      {"missing file", (dir_.path() / "missing.png").string(), "file not found"},
      {"folder", folder, "file not found"},
      {"empty file", write("empty.png", ""), "unsupported file type"},
      {"one byte", write("one.mp3", "\xff"), "unsupported file type"},
      {"heic", write("photo.mp4", "\0\0\0\x18" "ftypheic\0\0\0\0"s), "unsupported file type"},
      {"truncated png", write("cut.png", png_header(10, 10).substr(0, 20)), "could not decode image"},
      {"png past the decompression guard", write("huge.png", png_header(20000, 10000)), "could not decode image"},
      {"wav header without data", write("bad.wav", "RIFF\x24\0\0\0WAVEjunkjunkjunk"s), "could not decode audio"},
      {"bare mp3 frame sync", write("sync.mp3", "\xff\xfb"), "could not decode audio"},
  };
  for (const auto& c : cases) {
    const Json record = probe_file(c.path);
    EXPECT_EQ(record.dump(), Json({{"event", "probe"}, {"path", c.path}, {"error", c.error}}).dump()) << c.name;
  }
}

// The video probe's own value error carries no code; a probe program that cannot
// be started gives the failure's message.
TEST_F(ProbeFile, VideoFailuresWithoutCode) {
  // The opening bytes are enough to be sniffed as Matroska, so both probes below get as far as
  // starting ffprobe.
  const std::string path = write("clip.mkv", "\x1a\x45\xdf\xa3 not really matroska");
  const char* old = std::getenv("PATH");
  // Copied at once, because the pointer from getenv may not survive the setenv call below.
  const std::string saved = old ? old : "";
  TempDir tools("lv-probe-tools-");
  const auto ffprobe = tools.path() / "ffprobe";
  // This ffprobe answers with well-formed JSON whose width is text instead of a number. The script
  // needs nothing from the replaced PATH, since its shell is named in full and echo is built in.
  std::ofstream(ffprobe) << "#!/bin/sh\necho '{\"streams\": [{\"codec_type\": \"video\", \"index\": 0, \"width\": \"wide\"}]}'\n";
  ::chmod(ffprobe.c_str(), 0755);
  ::setenv("PATH", tools.path().c_str(), 1);
  const Json unreadable = probe_file(path);
  // PATH still names only this folder, so removing the script leaves no ffprobe to find.
  std::filesystem::remove(ffprobe);
  const Json missing = probe_file(path);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(unreadable.dump(), Json({{"event", "probe"}, {"path", path}, {"error", "could not read video"}}).dump());
  EXPECT_EQ(missing.dump(),
            Json({{"event", "probe"}, {"path", path}, {"error", message(OsError(ENOENT, "ffprobe"))}}).dump());
}

// Many paths of every kind come out in their order, each record the same as
// a probe of that file alone; an emit that throws ends the probe with its
// exception, without waiting for the files not yet started.
TEST_F(ProbeFile, ManyFilesInTheirOrder) {
  // Twelve paths exceed the limit of eight workers, so some worker has to take a second file. The
  // three kinds take turns, and sizes and names vary with `i`, so records that changed places
  // would differ from the expected list. Clips take longer than missing files, which invites
  // probes to finish out of order.
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    if (i % 3 == 0) paths.push_back(clip("clip" + std::to_string(i) + ".mkv", std::to_string(32 + 2 * i) + "x24"));
    if (i % 3 == 1) paths.push_back(write("image" + std::to_string(i) + ".png", png_header(i + 1, 7)));
    if (i % 3 == 2) paths.push_back((dir_.path() / ("missing" + std::to_string(i) + ".wav")).string());
  }
  std::vector<std::string> alone, together;
  for (const auto& path : paths) alone.push_back(probe_file(path).dump());
  probe_files(paths, [&](const Json& record) { together.push_back(record.dump()); });
  EXPECT_EQ(together, alone);

  int emitted = 0;
  EXPECT_THROW(probe_files(paths,
                           [&](const Json&) {
                             if (++emitted == 3) throw std::runtime_error("output closed");
                           }),
               std::runtime_error);
  // The count stays at three, so nothing was emitted after the call that threw.
  EXPECT_EQ(emitted, 3);
}

}  // namespace
}  // namespace larkvane::cli
