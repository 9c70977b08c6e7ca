/*
 * Makes small pictures, sounds and a video clip, runs each through its protection job and a
 * thumbnail, and reports all results as one JSON event. Each check writes its source into a shared
 * temporary folder or reuses an earlier one, and each job gets its own output folder there.
 * Exceptions become error texts in the list of checks, so later checks still run. The overall
 * result and the exit status are worked out from those texts at the end.
 */
#include "cli/selftest.hpp"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/child_process.hpp"
#include "cli/events.hpp"
#include "cli/thumbnail.hpp"
#include "modules/audio_shield/audio_shield.hpp"
#include "modules/audio_shield/sound_file.hpp"
#include "modules/errors.hpp"
#include "modules/image_shield/codec.hpp"
#include "modules/image_shield/image_shield.hpp"
#include "modules/random.hpp"
#include "modules/sniff.hpp"
#include "modules/temp_dir.hpp"
#include "modules/video_shield/ffmpeg.hpp"
#include "modules/video_shield/video_shield.hpp"

namespace larkvane::cli {
namespace {

namespace fs = std::filesystem;

using image_shield::Raster;

constexpr int PICTURE_WIDTH = 64, PICTURE_HEIGHT = 48;
constexpr int TONE_RATE = 44100;
constexpr double INTENSITY = 0.05;
const Region VANISH_REGION = {0.1, 0.75, 0.8, 0.2};

// 48 × 64 × 3 draws of numpy's default_rng(0).random(), in row-major order,
// each times 255 and cut toward zero.
Raster synthetic_picture() {
  // The fixed seed gives the same picture on every run. Draws lie below 1, so the product stays
  // below 255 and fits a byte.
  Generator rng(0);
  Raster picture(PICTURE_HEIGHT, PICTURE_WIDTH, 3);
  for (auto& v : picture.data) v = std::uint8_t(rng.random() * 255.0);
  return picture;
}

// One second of 0.3 × sin(2π · 440 · n / 44100) on two identical channels, interleaved.
std::vector<double> synthetic_tone() {
  // Two values per frame, 88200 in all: frame n fills places 2n and 2n + 1.
  std::vector<double> tone(std::size_t(TONE_RATE) * 2);
  for (int n = 0; n < TONE_RATE; ++n) {
    double v = 0.3 * std::sin(((2.0 * std::numbers::pi) * 440.0) * double(n) / double(TONE_RATE));
    tone[std::size_t(n) * 2] = v;
    tone[std::size_t(n) * 2 + 1] = v;
  }
  return tone;
}

void write_picture(const fs::path& path, const Raster& picture, const std::string& format) {
  image_shield::EncodeInfo info;
  info.width = picture.width;
  info.height = picture.height;
  info.channels = 3;
  // Hands the encoder one row at a time, copied into the encoder's own buffer. It holds `picture`
  // by reference, which has to stay alive during the encode call.
  auto rows = [&](int y, std::uint8_t* row) { std::copy_n(picture.row(y), picture.row_stride(), row); };
  if (format == "png") {
    image_shield::encode_png(path.string(), info, rows);
  } else if (format == "jpg") {
    image_shield::encode_jpeg(path.string(), info, rows, 95, true);
  } else {
    // Any format name other than png and jpg ends up here, so a new format needs its own branch
    // above.
    image_shield::encode_webp(path.string(), info, rows);
  }
}

void write_tone(const fs::path& path, const std::vector<double>& tone, int format) {
  audio_shield::SoundWriter writer(path.string(), 2, TONE_RATE, format);
  writer.write_interleaved(tone);
  writer.close();
}

// The test clip: 1 s of the test pattern at 64 × 48 and 25 fps with a sine
// tone, MPEG-4 and FLAC, in Matroska by the file name.
void write_clip(const fs::path& path) {
  ChildOptions options;
  // Standard output has to carry nothing but the one event line, so ffmpeg's is discarded.
  options.out = Stdio::Null;
  ChildProcess ffmpeg({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1",
                       "-f", "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "flac",
                       video_shield::ffmpeg_path(path)},
                      options);
  if (!ffmpeg.wait().success()) throw ValueError("ffmpeg could not write the test clip");
}

void make_folder(const fs::path& path) {
  // mkdir also fails when the folder exists, so two checks sharing a name would make the second
  // one fail.
  if (::mkdir(path.c_str(), 0700) != 0) throw_os_error("mkdir " + path.string());
}

// Fills in what the jobs have in common. `ext` isn't set here; the image and video callers add it
// afterwards, while the audio job goes without. The progress callback does nothing, but gives the
// job something it can call.
ProtectArgs job_args(const fs::path& src, const fs::path& out_dir, std::vector<std::string> methods,
                     const std::string& fmt) {
  ProtectArgs args;
  args.src = src.string();
  args.out_dir = out_dir.string();
  args.methods = std::move(methods);
  args.intensity = INTENSITY;
  args.target = "";
  args.fmt = fmt;
  args.progress = [](double, const std::string&) {};
  return args;
}

// Holds the state of one run: the temporary folder with sources and outputs, and the result text
// of each check. run() removes the folder, so an object is good for a single run.
class SelfTest {
 public:
  SelfTest() : dir_("lv-selftest-") {}

  int run() {
    const Raster picture = synthetic_picture();
    const std::vector<double> tone = synthetic_tone();
    // Both programs are needed; with only one of them the video checks are skipped.
    const bool ffmpeg_at_hand = on_search_path("ffmpeg") && on_search_path("ffprobe");
    const bool mp3 = audio_shield::has_major_format(SF_FORMAT_MPEG);

    for (const std::string format : {"png", "jpg", "webp"}) {
      const fs::path src = input(format);
      check(format, [&] {
        write_picture(src, picture, format);
        protect_one(format, src, "lossless");
      });
      // Reuses the source that the jpg check has just written, so it has to follow it, and it
      // fails too when that file couldn't be made.
      if (format == "jpg") check("jpg-original", [&] { protect_one("jpg-original", src, "original"); });
    }
    const std::pair<std::string, int> sounds[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    for (const auto& sound : sounds) {
      // Named copies: a lambda may not capture structured bindings everywhere.
      const std::string& format = sound.first;
      const int sf_format = sound.second;
      // A missing MP3 encoder is recorded as a skip, which doesn't make the self-test fail.
      if (format == "mp3" && !mp3) {
        checks_[format] = "skipped: this libsndfile has no MP3";
        continue;
      }
      const fs::path src = input(format);
      check(format, [&] {
        write_tone(src, tone, sf_format);
        protect_one(format, src, "lossless");
      });
    }
    if (!ffmpeg_at_hand) {
      checks_["mkv"] = "skipped: ffmpeg not found";
      checks_["mp4"] = "skipped: ffmpeg not found";
    } else {
      // All three video checks read this one clip, which the mkv check writes, so that check has
      // to run first.
      const fs::path src = input("mkv");
      check("mkv", [&] {
        write_clip(src);
        protect_one("mkv", src, "lossless");
      });
      check("mp4", [&] { protect_one("mp4", src, "original"); });
      check("vanish", [&] { vanish_one(src); });
    }

    bool ok = true;
    for (const auto& [name, result] : checks_.items()) {
      const std::string text = result.get<std::string>();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // A text such as "error: ..." makes the whole run fail.
      ok = ok && (text == "ok" || text.rfind("skipped: ", 0) == 0);
    }
    // Done before the event goes out, so whoever reads it finds the folder already gone.
    dir_.remove();

    Json event = Json::object();
    event["event"] = "selftest";
    event["ok"] = ok;
    event["checks"] = checks_;
    emit(event);
    return ok ? 0 : 1;
  }

 private:
  fs::path input(const std::string& format) const { return dir_.path() / ("input." + format); }

  // Runs one check and records its outcome under `name`. Catching here is what lets the checks
  // after a failed one go ahead.
  void check(const std::string& name, const std::function<void()>& work) {
    try {
      work();
      checks_[name] = "ok";
    } catch (const std::exception& failure) {
      report_failure(failure);
      checks_[name] = "error: " + message(failure);
    }
  }

  void protect_one(const std::string& name, const fs::path& src, const std::string& fmt) {
    const std::optional<MediaKind> kind = sniff(src.string());
    // Drops the dot, so "input.png" gives "png". The sources made here all have an extension; with
    // none, substr would throw.
    const std::string own = src.extension().string().substr(1);
    if (!kind || kind->ext != own)
      throw ValueError("sniffed as " + (kind ? kind->type : "None") + "/" + (kind ? kind->ext : "None"));

    // Named after the check, not the format, so that jpg and jpg-original, which share a source,
    // keep separate outputs.
    const fs::path folder = dir_.path() / name;
    make_folder(folder);
    ShieldResult result;
    if (kind->type == "image") {
      ProtectArgs args = job_args(src, folder, {"glaze", "nightshade"}, fmt);
      args.ext = kind->ext;
      result = image_shield::protect(args);
    } else if (kind->type == "audio") {
      result = audio_shield::protect(job_args(src, folder, {"harmony"}, fmt));
    } else {
      // The clip has a picture and a sound track, and the job is given a method for each.
      ProtectArgs args = job_args(src, folder, {"glaze", "harmony"}, fmt);
      args.ext = kind->ext;
      result = video_shield::protect(args);
    }
    // `result.output` is taken relative to the job's folder. A thumbnail that can't be made fails
    // the check as well, even when the job itself succeeded.
    write_thumb((folder / result.output).string(), (folder / "thumb.jpg").string(), kind->type);
  }

  void vanish_one(const fs::path& src) {
    const fs::path folder = dir_.path() / "vanish";
    make_folder(folder);
    ProtectArgs args = job_args(src, folder, {"vanish"}, "lossless");
    // Set directly, since this check doesn't sniff its source; it is called only with the Matroska
    // clip.
    args.ext = "mkv";
    args.regions = {VANISH_REGION};
    ShieldResult result = video_shield::protect(args);
    write_thumb((folder / result.output).string(), (folder / "thumb.jpg").string(), "video");
  }

  TempDir dir_;
  Json checks_ = Json::object();
};

}  // namespace

int self_test() { return SelfTest().run(); }

}  // namespace larkvane::cli
