/*
 * Runs write_thumb on small generated files and inspects the preview it leaves. Image input comes
 * from write_png and video input from the real ffmpeg through make_video, while jpeg_facts reads a
 * finished preview back. Two tests replace PATH instead, with the folder of a fake ffmpeg or with
 * an empty one, and put it back afterwards. Tests that need the real ffmpeg are skipped where it
 * is not installed.
 */
#include "cli/thumbnail.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/child_process.hpp"
#include "modules/errors.hpp"
#include "modules/image_shield/codec.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::cli {
namespace {

namespace fs = std::filesystem;
namespace is = image_shield;

struct JpegFacts {
  int width = 0, height = 0, components = 0;
  int luma_sampling = 0;  // h << 4 | v
  bool progressive = false;
  bool has_app2 = false;
  std::vector<std::uint8_t> first_pixel;
};

// Header facts come straight from libjpeg, without decoding the picture; only the first pixel goes
// through the project's own decoder.
JpegFacts jpeg_facts(const std::string& path) {
  std::vector<std::uint8_t> data = is::read_file(path);
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  // The error manager has to be in place before jpeg_create_decompress, which can already report
  // through it.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  // libjpeg reads from this buffer without copying it, so data must outlive the decompressor.
  jpeg_mem_src(&d, data.data(), data.size());
  // APP2 is where a JPEG carries an ICC profile. No other marker type is saved, so a non-null
  // marker_list means that an APP2 marker was found.
  jpeg_save_markers(&d, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(&d, TRUE);
  JpegFacts f{int(d.image_width), int(d.image_height), d.num_components,
              d.comp_info[0].h_samp_factor << 4 | d.comp_info[0].v_samp_factor, bool(d.progressive_mode),
              d.marker_list != nullptr, {}};
  jpeg_destroy_decompress(&d);
  is::Decoded decoded = is::decode_jpeg(data);
  f.first_pixel.assign(decoded.pixels.data.begin(), decoded.pixels.data.begin() + 3);
  return f;
}

void write_png(const std::string& path, int w, int h, int channels, std::vector<std::uint8_t> icc = {}) {
  is::encode_png(path, {w, h, channels, std::move(icc)}, [&](int, std::uint8_t* row) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = row + x * channels;
      p[0] = 200, p[1] = 40, p[2] = 10;
      if (channels == 4) p[3] = 0;  // fully transparent: the stored colour must show
    }
  });
}

TEST(ImageThumb, SizeFormatAndNoProfile) {
  TempDir dir;
  struct Case {
    int w, h, channels;
    int tw, th;
  };
  // The first case already fits and must not be enlarged. 321 x 1280 is one pixel too wide: 1280 ·
  // 320 / 321 = 1276.01 gives 1276. For 700 x 10 the height is 10 · 320 / 700 = 4.57, rounded to
  // 5.
  for (const Case c : {Case{64, 48, 4, 64, 48}, Case{321, 1280, 3, 320, 1276}, Case{700, 10, 3, 320, 5}}) {
    const std::string label = std::to_string(c.w) + " x " + std::to_string(c.h);
    const std::string protected_png = (dir.path() / "protected.png").string();
    const std::string thumb = (dir.path() / "thumb.jpg").string();
    // The profile is zeros except for two header fields, its big-endian length in the first four
    // bytes and the colour space at byte 16. Without a profile in the source, the has_app2 check
    // would prove nothing.
    std::vector<std::uint8_t> icc(200, 0);
    icc[3] = 200;
    std::memcpy(icc.data() + 16, "RGB ", 4);
    write_png(protected_png, c.w, c.h, c.channels, icc);
    write_thumb(protected_png, thumb, "image");
    // The pixels a job already read back give the same preview.
    const std::string again = (dir.path() / "again.jpg").string();
    write_thumb(protected_png, again, "image", is::decode_any(is::read_file(protected_png)).pixels);
    EXPECT_EQ(is::read_file(again), is::read_file(thumb)) << label;
    JpegFacts f = jpeg_facts(thumb);
    EXPECT_EQ(f.width, c.tw) << label;
    EXPECT_EQ(f.height, c.th) << label;
    EXPECT_EQ(f.components, 3) << label;
    EXPECT_EQ(f.luma_sampling, 0x22) << label;
    EXPECT_FALSE(f.progressive) << label;
    EXPECT_FALSE(f.has_app2) << label;
    // JPEG is lossy, hence the tolerance of 8. It is still narrow enough to catch a transparent
    // pixel blended with black or white, which would give 0 or 255 instead of 200.
    EXPECT_NEAR(f.first_pixel[0], 200, 8) << label;
    EXPECT_NEAR(f.first_pixel[1], 40, 8) << label;
  }
}

TEST(ImageThumb, UndecodableOutputFailsAndWritesNothing) {
  TempDir dir;
  const std::string bad = (dir.path() / "protected.png").string();
  // The PNG signature is followed by junk. image_thumb decodes before it opens the preview for
  // writing, so nothing may appear at that path.
  std::ofstream(bad) << "\x89PNG\r\n\x1a\n broken";
  const std::string thumb = (dir.path() / "thumb.jpg").string();
  EXPECT_ANY_THROW(write_thumb(bad, thumb, "image"));
  EXPECT_FALSE(fs::exists(thumb));
}

TEST(Thumb, AudioTouchesNothing) {
  TempDir dir;
  const std::string thumb = (dir.path() / "thumb.jpg").string();
  // The source does not exist, so trying to read it would fail; the call passes because the kind
  // is tested first.
  EXPECT_NO_THROW(write_thumb((dir.path() / "missing.flac").string(), thumb, "audio"));
  EXPECT_FALSE(fs::exists(thumb));
}

void make_video(const fs::path& path, double seconds) {
  ChildOptions options;
  options.err = Stdio::Pipe;
  Captured c = run_captured({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                             "testsrc=size=64x48:rate=10:duration=" + std::to_string(seconds), "-c:v", "ffv1",
                             "file:" + path.string()},
                            options);
  // A failed ASSERT returns from this helper only; the calling test goes on without its video.
  ASSERT_TRUE(c.status.success()) << c.err;
}

TEST(VideoThumb, FoldersWhoseNamesFfmpegWouldMisread) {
  if (!on_search_path("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  // Unprotected, ffmpeg could take these names for an option, a protocol prefix, a frame-number
  // pattern and a broken pattern.
  for (const char* name : {"-folder", "a:b", "100%d", "50%"}) {
    const fs::path folder = dir.path() / name;
    fs::create_directories(folder);
    make_video(folder / "protected.mkv", 2.0);
    // Relative to the working folder, as a "-" first character would be taken for an option.
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    const std::string thumb = (fs::path(name) / "thumb.jpg").string();
    EXPECT_NO_THROW(write_thumb((fs::path(name) / "protected.mkv").string(), thumb, "video")) << name;
    // Restored before the ASSERT below, which on failure would leave the test with the working
    // folder still changed.
    fs::current_path(saved);
    ASSERT_TRUE(fs::exists(folder / "thumb.jpg")) << name;
    JpegFacts f = jpeg_facts((folder / "thumb.jpg").string());
    EXPECT_EQ(f.width, 320) << name;
    // The 64 x 48 source scaled to a width of 320 gives 48 · 320 / 64 = 240.
    EXPECT_EQ(f.height, 240) << name;
    // The video and its preview are the two entries; a third would mean that a name was expanded
    // into something else.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << name;
  }
}

TEST(VideoThumb, ShortVideoAndDamagedVideo) {
  if (!on_search_path("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  // Half a second of video has no frame at second 1, so the preview has to come from the attempt
  // at 0.
  make_video(dir.path() / "short.mkv", 0.5);
  const std::string thumb = (dir.path() / "thumb.jpg").string();
  EXPECT_NO_THROW(write_thumb((dir.path() / "short.mkv").string(), thumb, "video"));
  EXPECT_TRUE(fs::exists(thumb));
  // Removed so that the last check speaks of the damaged video alone.
  fs::remove(thumb);

  std::ofstream(dir.path() / "damaged.mkv") << "\x1a\x45\xdf\xa3 not a video at all";
  try {
    write_thumb((dir.path() / "damaged.mkv").string(), thumb, "video");
    FAIL() << "no failure";
  } catch (const EngineError& e) {
    EXPECT_STREQ(e.what(), "ffmpeg could not extract a frame");
  }
  EXPECT_FALSE(fs::exists(thumb));
}

// Puts a fake ffmpeg first on PATH for the scope.
class FakeFfmpeg {
 public:
  // PATH is replaced as a whole, not extended, so a script can call nothing but shell built-ins by
  // bare name.
  explicit FakeFfmpeg(const std::string& script) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const fs::path program = dir_.path() / "ffmpeg";
    std::ofstream(program) << "#!/bin/sh\n" << script;
    ::chmod(program.c_str(), 0755);
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  // The destructor's body runs before dir_ is destroyed, so PATH never names a folder that is
  // already gone.
  ~FakeFfmpeg() { ::setenv("PATH", saved_.c_str(), 1); }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string saved_;
};

TEST(VideoThumb, PartialFileOfTheFirstAttemptDoesNotBlockTheSecond) {
  TempDir out;
  const std::string thumb = (out.path() / "thumb.jpg").string();
  // Like ffmpeg without an overwrite flag: an existing file fails the run.
  FakeFfmpeg fake(
      "for last; do :; done\n"
      "path=${last#file:}\n"
      "[ -e \"$path\" ] && exit 1\n"
      "if [ \"$6\" = 1 ]; then printf partial > \"$path\"; exit 1; fi\n"
      "printf frame > \"$path\"\n");
  // The input need not exist, as the fake looks only at its arguments.
  write_thumb((out.path() / "protected.mkv").string(), thumb, "video");
  std::ifstream in(thumb);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "frame");
}

// A program that cannot be started throws out of run_captured and leaves video_thumb's loop at
// once, so the caller sees ENOENT instead of the message about a missing frame.
TEST(VideoThumb, NoFfmpegFailsAtTheFirstAttempt) {
  TempDir out;
  TempDir empty;
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  try {
    write_thumb((out.path() / "protected.mkv").string(), (out.path() / "thumb.jpg").string(), "video");
    // Not FAIL, which would return before PATH is restored.
    ADD_FAILURE() << "no failure";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace larkvane::cli
