/*
 * Checks probe(), which turns a clip's path and extension into its size, frame rate, length, audio
 * index and HDR flag, or throws. The tests with canned output put a shell script named ffprobe
 * first on PATH, store its answers as files, then compare what probe() returns or throws, and in
 * several cases the command lines it issued. Another test runs with a PATH that holds no ffprobe,
 * and the last two need the real ffmpeg and ffprobe, since they make clips and probe them. PATH
 * and the current folder belong to the whole process, so these tests must not run in parallel
 * threads.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/child_process.hpp"
#include "modules/errors.hpp"
#include "modules/temp_dir.hpp"
#include "modules/video_shield/constants.hpp"
#include "modules/video_shield/video_shield.hpp"

namespace fs = std::filesystem;

namespace larkvane::video_shield {
namespace {

// The stream is a temporary, so it is flushed and closed before the function returns and the file
// can be read or executed straight away. An existing file is replaced, and binary mode keeps the
// bytes as given, which the clip with NUL bytes relies on.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Puts a folder first on PATH for the life of the object.
class PathFirst {
 public:
  // The old value stays on PATH after the new folder, because the fake script itself needs dirname
  // and cat. An unset PATH is taken as /usr/bin:/bin for the same reason.
  explicit PathFirst(const std::filesystem::path& dir) {
    const char* old = std::getenv("PATH");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    old_ = old ? old : "/usr/bin:/bin";
    ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
  }
  // Puts back the value saved at construction. Nested objects therefore have to end in reverse
  // order of creation, which scoped locals do.
  ~PathFirst() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// An ffprobe stand-in that answers the description, the size re-read and the
// packet count from files of its folder, and logs every command line.
class FakeFfprobe {
 public:
  // The script logs its arguments, then picks an answer by the options it sees. The order of the
  // patterns matters: the packet count also carries -max_pixels, so -count_packets is tested
  // first, and a command with neither option is the size re-read. Output is printed before the
  // status is applied, so a call can give valid JSON and still fail. A call with no stored answer
  // prints nothing and exits with 1.
  FakeFfprobe() {
    const auto script = dir_.path() / "ffprobe";
    write_text(script,
               "#!/bin/sh\n"
               "dir=$(dirname \"$0\")\n"
               "printf '%s\\n' \"$*\" >> \"$dir/calls\"\n"
               "case \" $* \" in\n"
               "  *' -count_packets '*) name=packets ;;\n"
               "  *' -max_pixels '*) name=describe ;;\n"
               "  *) name=sizes ;;\n"
               "esac\n"
               "[ -f \"$dir/$name.out\" ] && cat \"$dir/$name.out\"\n"
               "[ -f \"$dir/$name.status\" ] && exit $(cat \"$dir/$name.status\")\n"
               "[ -f \"$dir/$name.out\" ] || exit 1\n"
               "exit 0\n");
    ::chmod(script.c_str(), 0755);
  }

  // The call is one of the names the script chooses: describe, packets or sizes. Any other name
  // writes files that the script doesn't look at. A second answer for the same call replaces the
  // first.
  void answer(const std::string& call, const std::string& out, int status = 0) {
    write_text(dir_.path() / (call + ".out"), out);
    write_text(dir_.path() / (call + ".status"), std::to_string(status));
  }

  // One entry per run of the script, in the order they were made, with the arguments joined by
  // single spaces. If the script hasn't run there is no log, the first read fails and the list is
  // empty.
  std::vector<std::string> calls() const {
    std::ifstream in(dir_.path() / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  // Must stay declared before path_, which is initialised from it. Destruction goes the other way,
  // so PATH is restored before the folder object ends.
  TempDir dir_{"lv-fake-ffprobe-"};
  PathFirst path_{dir_.path()};
};

// A 1920×1080 H.264 stream at 30 fps lasting 10 seconds, with the patch laid over it. Members in
// the patch replace the defaults or are added, and a null removes one: {"duration", nullptr} gives
// a stream that states no duration, as opposed to one with an unusable value.
Json video(Json patch = Json::object()) {
  Json stream = {{"index", 0},          {"codec_type", "video"},    {"codec_name", "h264"},
                 {"width", 1920},       {"height", 1080},           {"avg_frame_rate", "30/1"},
                 {"r_frame_rate", "30/1"}, {"duration", "10.000000"}};
  stream.merge_patch(patch);
  // erase returns the iterator after the removed member, so the loop advances by itself only when
  // nothing was erased.
  for (auto it = stream.begin(); it != stream.end();) it = it->is_null() ? stream.erase(it) : std::next(it);
  return stream;
}

// Builds the top-level shape that ffprobe prints for -show_streams -show_format -of json. The
// format part matters to the cases where the length comes from the container instead of the
// stream.
Json described(Json streams, Json format = Json::object()) {
  return {{"streams", std::move(streams)}, {"format", std::move(format)}};
}

// A patch for video() holding a list with one side-data entry. The rotation is passed as Json so
// that a case can give a number such as 89.5 or a text such as "inf".
Json rotated(Json rotation) { return {{"side_data_list", {{{"side_data_type", "Display Matrix"}, {"rotation", rotation}}}}}; }

// What a probe came to, in a form that can be compared: a displayed size for a success, or an
// error text together with the kind of exception.
struct Outcome {
  std::string error;  // empty for a success
  // Has a meaning only next to an error text: true for LimitError, false for ValueError. size()
  // sets it to false, but expect_outcome doesn't compare it for a success.
  bool limit = true;
  int width = 0, height = 0;
};

Outcome limit(const std::string& text) { return {text, true}; }
Outcome value_error(const std::string& text) { return {text, false}; }
Outcome size(int w, int h) { return {"", false, w, h}; }

// Turns the two expected exception types into an Outcome so that one table can list successes and
// failures together. Any other exception passes through and fails the running test. The info
// argument is filled only on success, and after a failure it keeps what the caller put there.
Outcome run_probe(const std::string& src, const std::string& ext, VideoInfo* info = nullptr) {
  try {
    const VideoInfo got = probe(src, ext);
    if (info) *info = got;
    return size(got.width, got.height);
  } catch (const LimitError& e) {
    return limit(e.what());
  } catch (const ValueError& e) {
    return value_error(e.what());
  }
}

// The case name is added to each message, since the checks run inside loops and the line alone
// wouldn't tell which case failed. The text is compared first, so an unexpected error shows its
// message even where a size was wanted.
void expect_outcome(const Outcome& got, const Outcome& want, const std::string& name) {
  EXPECT_EQ(got.error, want.error) << name;
  if (want.error.empty()) {
    EXPECT_EQ(got.width, want.width) << name;
    EXPECT_EQ(got.height, want.height) << name;
  } else {
    EXPECT_EQ(got.limit, want.limit) << name << " (a limit failure is reported with code limit)";
  }
}

// Start of the size limit message; cases append the displayed size and a full stop, as in
// "4096×2160.". The text names 3840×2160, yet the cases show two separate limits, a pixel count
// and a longest side.
constexpr char kCap[] = "Videos up to 3840×2160 are supported. This one is ";

// Covers which stream is chosen, how rotation swaps the sides and the order of the checks. Size
// limits apply to both measures: 4096×2000 is 8,192,000 pixels and passes, 4096×2160 is 8,847,360
// and exceeds 3840×2160 = 8,294,400, while 4097×1000 is few pixels but one too many on its longer
// side. The codec is judged before the size, and too small before too large, so a stream with
// several problems has one predictable message.
TEST(VideoProbe, StreamSelectionSizeAndRotation) {
  // Cover art appears as a video stream, so the type alone can't tell it from the real track; the
  // attached_pic disposition does. With index 0 it also stands ahead of the real video in the
  // list, which catches a choice of simply the first video stream.
  const Json cover = {{"index", 0},     {"codec_type", "video"},         {"codec_name", "mjpeg"},
                      {"width", 600},   {"height", 600},                  {"avg_frame_rate", "0/0"},
                      {"r_frame_rate", "90000/1"}, {"disposition", {{"attached_pic", 1}}}};
  const Json audio = {{"index", 0}, {"codec_type", "audio"}, {"codec_name", "aac"}};
  const struct {
    const char* name;
    Json description;
    Outcome expected;
  } cases[] = {
      {"plain stream", described({video()}), size(1920, 1080)},
      {"cover art first", described({cover, video({{"index", 1}})}), size(1920, 1080)},
      {"cover art only", described({cover}), limit("This file has no video track.")},
      {"audio only", described({audio}), limit("This file has no video track.")},
      {"no streams", described(Json::array()), limit("This file has no video track.")},
      {"no stream list", Json::object(), limit("This file has no video track.")},
      {"side-data rotation -90", described({video(rotated(-90))}), size(1080, 1920)},
      {"side-data rotation 90", described({video(rotated(90))}), size(1080, 1920)},
      {"side-data rotation 270", described({video(rotated(270))}), size(1080, 1920)},
      {"side-data rotation 180", described({video(rotated(180))}), size(1920, 1080)},
      {"side-data rotation -180", described({video(rotated(-180))}), size(1920, 1080)},
      {"side-data rotation 89.5 rounds to 90", described({video(rotated(89.5))}), size(1080, 1920)},
      {"side-data rotation 270.5 rounds to 270", described({video(rotated(270.5))}), size(1080, 1920)},
      {"side-data rotation not a number", described({video(rotated("sideways"))}), size(1920, 1080)},
      {"side-data rotation infinite", described({video(rotated("inf"))}), size(1920, 1080)},
      {"rotate tag 90", described({video({{"tags", {{"rotate", "90"}}}})}), size(1080, 1920)},
      {"rotate tag 0 wins over side data",
       described({video({{"tags", {{"rotate", "0"}}}, {"side_data_list", {{{"rotation", 90}}}}})}), size(1920, 1080)},
      {"empty rotate tag defers to side data",
       described({video({{"tags", {{"rotate", ""}}}, {"side_data_list", {{{"rotation", -90}}}}})}),
       size(1080, 1920)},
      {"first side data with a rotation",
       described({video({{"side_data_list", {{{"side_data_type", "other"}}, {{"rotation", 90}}, {{"rotation", 0}}}}})}),
       size(1080, 1920)},
      {"sizes as text", described({video({{"width", "1280"}, {"height", "720"}, {"index", "0"}})}), size(1280, 720)},
      {"portrait 4K", described({video({{"width", 2160}, {"height", 3840}})}), size(2160, 3840)},
      {"4096x2000", described({video({{"width", 4096}, {"height", 2000}})}), size(4096, 2000)},
      {"4096x2160", described({video({{"width", 4096}, {"height", 2160}})}), limit(std::string(kCap) + "4096×2160.")},
      {"longer side 4097", described({video({{"width", 4097}, {"height", 1000}})}),
       limit(std::string(kCap) + "4097×1000.")},
      {"turned 2160x4096 shows its displayed size",
       described({video({{"width", 2160}, {"height", 4096}, {"tags", {{"rotate", "90"}}}})}),
       limit(std::string(kCap) + "4096×2160.")},
      {"1x1080", described({video({{"width", 1}, {"height", 1080}})}), limit("This video is too small.")},
      {"2x1", described({video({{"width", 2}, {"height", 1}})}), limit("This video is too small.")},
      {"1x5000 is too small before too large", described({video({{"width", 1}, {"height", 5000}})}),
       limit("This video is too small.")},
      {"2x2", described({video({{"width", 2}, {"height", 2}})}), size(2, 2)},
      {"width not an integer", described({video({{"width", "19.5"}})}), value_error("could not read video")},
      {"width fractional number", described({video({{"width", 1919.5}})}), value_error("could not read video")},
      {"height missing", described({video({{"height", nullptr}})}), value_error("could not read video")},
      {"index missing", described({video({{"index", nullptr}})}), value_error("could not read video")},
      {"theora", described({video({{"codec_name", "theora"}})}), limit("This video codec isn't supported.")},
      {"codec missing", described({video({{"codec_name", nullptr}})}), limit("This video codec isn't supported.")},
      {"codec checked before size", described({video({{"codec_name", "ffv1"}, {"width", 1}})}),
       limit("This video codec isn't supported.")},
  };
  for (const auto& c : cases) {
    // A new fake in each pass, so that answers and logged calls from one case can't reach the
    // next. Only the description is given an answer, so any further call would exit with 1.
    FakeFfprobe fake;
    fake.answer("describe", c.description.dump());
    expect_outcome(run_probe("clip.mp4", "mp4"), c.expected, c.name);
  }
}

// Rates are kept as reduced fractions: 60/2 becomes 30/1 and 29.97 becomes 2997/100. The limits
// are tested on the exact value and rounded just for the message, so 241/2 is refused as 121 fps,
// and 86400.0000004 seconds is refused although it reads 1440:00, the same as the limit. An
// unusable stream duration gives way to the one in the format part.
TEST(VideoProbe, FrameRateDurationAudioAndHdr) {
  const struct {
    const char* name;
    Json description;
    // Empty when the probe should succeed. For a refusal the columns after it are fillers that the
    // catch branch doesn't look at.
    std::string error;
    Rational fps;
    double seconds;
    std::optional<int> audio_index;
    bool hdr;
  } cases[] = {
      {"plain", described({video()}), "", {30, 1}, 10.0, std::nullopt, false},
      {"average rate 0/0 falls back to r_frame_rate", described({video({{"avg_frame_rate", "0/0"}, {"r_frame_rate", "25/1"}})}),
       "", {25, 1}, 10.0, std::nullopt, false},
      {"rate reduced", described({video({{"avg_frame_rate", "60/2"}})}), "", {30, 1}, 10.0, std::nullopt, false},
      {"NTSC rate", described({video({{"avg_frame_rate", "30000/1001"}})}), "", {30000, 1001}, 10.0, std::nullopt, false},
      {"decimal rate", described({video({{"avg_frame_rate", "29.97"}})}), "", {2997, 100}, 10.0, std::nullopt, false},
      {"negative rate falls back", described({video({{"avg_frame_rate", "-30/1"}, {"r_frame_rate", "24/1"}})}),
       "", {24, 1}, 10.0, std::nullopt, false},
      {"120 fps", described({video({{"avg_frame_rate", "120/1"}})}), "", {120, 1}, 10.0, std::nullopt, false},
      {"120000/1001 fps", described({video({{"avg_frame_rate", "120000/1001"}})}), "", {120000, 1001}, 10.0,
       std::nullopt, false},
      {"no rate", described({video({{"avg_frame_rate", "0/0"}, {"r_frame_rate", "0/0"}})}),
       "This video has no readable frame rate.", {}, 0, std::nullopt, false},
      {"rates missing", described({video({{"avg_frame_rate", nullptr}, {"r_frame_rate", nullptr}})}),
       "This video has no readable frame rate.", {}, 0, std::nullopt, false},
      {"240 fps", described({video({{"avg_frame_rate", "240/1"}})}),
       "Videos up to 120 fps are supported. This one is 240.", {}, 0, std::nullopt, false},
      {"120.5 fps rounds up", described({video({{"avg_frame_rate", "241/2"}})}),
       "Videos up to 120 fps are supported. This one is 121.", {}, 0, std::nullopt, false},
      {"stream duration not a number", described({video({{"duration", "N/A"}})}, {{"duration", "12.5"}}), "", {30, 1},
       12.5, std::nullopt, false},
      {"stream duration zero", described({video({{"duration", "0.000000"}})}, {{"duration", "7.25"}}), "", {30, 1},
       7.25, std::nullopt, false},
      {"stream duration infinite", described({video({{"duration", "inf"}})}, {{"duration", "3"}}), "", {30, 1}, 3.0,
       std::nullopt, false},
      {"exactly 24 hours", described({video({{"duration", "86400.000000"}})}), "", {30, 1}, 86400.0, std::nullopt,
       false},
      {"half a second over 24 hours", described({video({{"duration", "86400.5"}})}),
       "Videos up to 1440:00 are supported. This one is 1440:01.", {}, 0, std::nullopt, false},
      {"a hair over 24 hours", described({video({{"duration", "86400.0000004"}})}),
       "Videos up to 1440:00 are supported. This one is 1440:00.", {}, 0, std::nullopt, false},
      {"first audio stream with an index",
       described({video(), {{"codec_type", "audio"}}, {{"codec_type", "audio"}, {"index", 2}},
                  {{"codec_type", "audio"}, {"index", 3}}}),
       "", {30, 1}, 10.0, 2, false},
      {"PQ", described({video({{"color_transfer", "smpte2084"}})}), "", {30, 1}, 10.0, std::nullopt, true},
      {"HLG", described({video({{"color_transfer", "arib-std-b67"}})}), "", {30, 1}, 10.0, std::nullopt, true},
      {"BT.709", described({video({{"color_transfer", "bt709"}})}), "", {30, 1}, 10.0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    FakeFfprobe fake;
    fake.answer("describe", c.description.dump());
    try {
      const VideoInfo info = probe("clip.mov", "mov");
      // Reached only when probe() returned, so this fails a case that should have been refused but
      // wasn't.
      EXPECT_EQ(c.error, "") << c.name;
      EXPECT_EQ(info.fps.num, c.fps.num) << c.name;
      EXPECT_EQ(info.fps.den, c.fps.den) << c.name;
      // Exact comparison of doubles works because the expected lengths, such as 12.5 and 7.25,
      // have exact binary forms. A case with a length like 0.1 would depend on how the text is
      // parsed.
      EXPECT_EQ(info.seconds, c.seconds) << c.name;
      EXPECT_EQ(info.audio_index, c.audio_index) << c.name;
      EXPECT_EQ(info.hdr, c.hdr) << c.name;
    } catch (const LimitError& e) {
      EXPECT_EQ(e.what(), c.error) << c.name;
    }
    // Holds for the refused cases as well: a bad rate or an excessive length is reported from the
    // description alone.
    EXPECT_EQ(fake.calls().size(), 1u) << c.name << ": a stated duration needs no packet count";
  }
}

// Without a duration in the stream or the format, the length is the packet count divided by the
// frame rate: 250 packets at 25 fps give 10 seconds, and 50 give 2. A zero, unreadable or absent
// count is refused, and so is a good count from a run that exits with 1.
TEST(VideoProbe, PacketCountWhenNoDurationIsStated) {
  // Index 3 differs from the stream's position in the list, which is 0, so the -select_streams 3
  // expected below proves that the stated index is what gets passed on.
  const Json description = described({video({{"duration", nullptr}, {"avg_frame_rate", "25/1"}, {"index", 3}})});
  const struct {
    const char* name;
    std::string packets;
    int status;
    std::string error;
    double seconds;
  } cases[] = {
      {"250 packets at 25 fps", R"({"streams": [{"nb_read_packets": "250"}]})", 0, "", 10.0},
      {"count as a number", R"({"streams": [{"nb_read_packets": 50}]})", 0, "", 2.0},
      {"count of zero", R"({"streams": [{"nb_read_packets": "0"}]})", 0, "This video has no readable length.", 0},
      {"count not an integer", R"({"streams": [{"nb_read_packets": "many"}]})", 0,
       "This video has no readable length.", 0},
      {"no entry", R"({"streams": []})", 0, "This video has no readable length.", 0},
      {"not JSON", "250", 0, "This video has no readable length.", 0},
      {"count failed", R"({"streams": [{"nb_read_packets": "250"}]})", 1, "This video has no readable length.", 0},
  };
  for (const auto& c : cases) {
    FakeFfprobe fake;
    fake.answer("describe", description.dump());
    fake.answer("packets", c.packets, c.status);
    try {
      EXPECT_EQ(probe("clip.mkv", "mkv").seconds, c.seconds) << c.name;
      EXPECT_EQ(c.error, "") << c.name;
    } catch (const LimitError& e) {
      EXPECT_EQ(e.what(), c.error) << c.name;
    }
    const auto calls = fake.calls();
    // Stops the test here if the count is off, since the next check reads the second element.
    // Leaving this way still runs the destructors, so PATH is restored.
    ASSERT_EQ(calls.size(), 2u) << c.name;
    // Pins the whole command. The pixel limit 8294400 equals 3840 × 2160, and the format given to
    // -f follows from the extension, here matroska for mkv. The input is an absolute path behind
    // file:, so the name can't be taken for another protocol or an option.
    EXPECT_EQ(calls[1], "-v error -protocol_whitelist file -f matroska -max_pixels 8294400 -codec_whitelist " +
                            std::string(DECODERS) +
                            " -i file:" + fs::absolute("clip.mkv").string() + " -select_streams 3 -count_packets -show_entries stream=nb_read_packets -of json")
        << c.name;
  }
}

// First fixes the exact description command, then checks that unusable output leads to one and the
// same message. Valid JSON from a run that exits with 1 is refused too, so the status counts as
// much as the text.
TEST(VideoProbe, DescriptionCommandAndUnreadableOutput) {
  {
    // The block ends this fake, and with it its place on PATH, before the loop below sets up its
    // own.
    FakeFfprobe fake;
    fake.answer("describe", described({video()}).dump());
    probe("my clip.mp4", "mp4");
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "-v error -protocol_whitelist file -f mov -max_pixels 8294400 -codec_whitelist " +
                            std::string(DECODERS) + " -i file:" + fs::absolute("my clip.mp4").string() +
                            " -show_streams -show_format -of json");
  }
  const struct {
    const char* name;
    std::string out;
    int status;
  } cases[] = {
      {"exit status 1", described({video()}).dump(), 1},
      {"not JSON", "{\"streams\": [", 0},
      {"empty output", "", 0},
      {"top level not an object", "[1, 2]", 0},
  };
  for (const auto& c : cases) {
    // The size re-read has no answer here and would fail, so no oversize message can take the
    // place of the general one.
    FakeFfprobe fake;
    fake.answer("describe", c.out, c.status);
    expect_outcome(run_probe("clip.mp4", "mp4"), limit("This video couldn't be read, or its codec isn't supported."),
                   c.name);
  }
}

// A stream over the pixel cap makes the pinned ffprobe fail or report 0 × 0;
// the size is then read from the container without the decoders' pixel cap.
TEST(VideoProbe, OversizedStreamReportsItsRealSize) {
  // 4096 × 2304 is 9,437,184 pixels, above the cap of 8,294,400, while the longer side is still
  // allowed. The refusal therefore comes from the pixel count.
  const Json big = described({video({{"width", 4096}, {"height", 2304}})});
  const Json zero = described({video({{"width", 0}, {"height", 0}})});
  const struct {
    const char* name;
    std::string describe;
    int describe_status;
    std::string sizes;
    int sizes_status;
    Outcome expected;
  } cases[] = {
      {"description fails", "{", 1, big.dump(), 0, limit(std::string(kCap) + "4096×2304.")},
      {"description fails, turned stream", "{", 1,
       described({video({{"width", 4096}, {"height", 2304}, {"tags", {{"rotate", "-90"}}}})}).dump(), 0,
       limit(std::string(kCap) + "2304×4096.")},
      {"description fails, size within the caps", "{", 1, described({video()}).dump(), 0,
       limit("This video couldn't be read, or its codec isn't supported.")},
      {"description fails, size re-read fails too", "{", 1, big.dump(), 1,
       limit("This video couldn't be read, or its codec isn't supported.")},
      {"description fails, codec not listed", "{", 1, described({video({{"codec_name", "ffv1"}, {"width", 8000}})}).dump(),
       0, limit("This video couldn't be read, or its codec isn't supported.")},
      {"reported as 0x0", zero.dump(), 0, big.dump(), 0, limit(std::string(kCap) + "4096×2304.")},
      {"reported as 0x0, size re-read fails", zero.dump(), 0, "", 1, limit("This video is too small.")},
  };
  // The re-read can only sharpen the error, not rescue the clip: when it finds a size within the
  // limits or an unlisted codec, the general message stays. If it fails after a 0×0 description,
  // the zero size stands and the clip is refused as too small.
  for (const auto& c : cases) {
    FakeFfprobe fake;
    fake.answer("describe", c.describe, c.describe_status);
    fake.answer("sizes", c.sizes, c.sizes_status);
    expect_outcome(run_probe("big.mp4", "mp4"), c.expected, c.name);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u) << c.name;
    // Differs from the description command by having no -max_pixels, which would make ffprobe
    // refuse the same stream again, and no -show_format, as just the streams are needed. The
    // absence of -max_pixels is also what makes the fake choose the sizes answer.
    EXPECT_EQ(calls[1], "-v error -protocol_whitelist file -f mov -codec_whitelist " +
                            std::string(DECODERS) + " -i file:" + fs::absolute("big.mp4").string() +
                            " -show_streams -of json")
        << c.name;
  }
}

// A tool that can't be started is a fault of the setup, not of the clip, so it has to surface as a
// system error with ENOENT and not as one of the messages about the video.
TEST(VideoProbe, MissingFfprobeIsTheSystemError) {
  // PATH is replaced by this empty folder instead of being extended, as PathFirst would do,
  // because an installed ffprobe would otherwise be found.
  TempDir empty("lv-no-ffprobe-");
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  // Every outcome derived from std::exception is caught and recorded without leaving the test, so
  // the line that restores PATH is reached. system_error comes first because it derives from
  // std::exception and the wider handler would take it.
  try {
    probe("clip.mp4", "mp4");
    ADD_FAILURE() << "probe without ffprobe succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected failure: " << e.what();
  }
  ::setenv("PATH", saved.c_str(), 1);
}

// Clips made by ffmpeg, probed by the real ffprobe.
class RealClips : public ::testing::Test {
 protected:
  // Runs ffmpeg with the given arguments and the output path last, where ffmpeg expects it after
  // the options that apply to it. -nostdin keeps it from waiting for input, and -y from asking
  // before it overwrites. A failure is recorded but the path is still returned, so the probe
  // checks that follow may fail as well.
  std::string make(const std::string& name, const std::vector<std::string>& args) {
    const std::string path = (dir_.path() / name).string();
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    ChildOptions options;
    options.out = Stdio::Null;
    if (!run_captured(argv, options).status.success()) ADD_FAILURE() << "ffmpeg could not make " << name;
    return path;
  }
  // Input arguments for ffmpeg's generated test picture: s is the size, d the length in seconds
  // and r the frame rate. Without d the source has no end, so the caller must limit the frames.
  static std::vector<std::string> testsrc(const std::string& options) {
    return {"-f", "lavfi", "-i", "testsrc=" + options};
  }
  // Takes the first list by value and appends to that copy, so a shared list such as x264 isn't
  // changed. Order carries meaning for ffmpeg: inputs come first, then the encoder options for the
  // output.
  static std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  TempDir dir_{"lv-clips-"};
};

// ffmpeg's tools read the part before a colon as a protocol name, so a bare a:b.mkv would mean
// protocol a. While the clip is made, the folder in front of the name prevents that; the probe
// gets the bare name and must handle it itself.
TEST_F(RealClips, ARelativeNameWithAColonIsAFileNotAProtocol) {
  make("a:b.mkv", join(testsrc("s=64x48:d=0.2:r=25"), {"-c:v", "mpeg4"}));
  const fs::path before = fs::current_path();
  // The relative name resolves only from the clip's folder. The old folder is restored before the
  // result is checked, and before the fixture removes its own.
  fs::current_path(dir_.path());
  VideoInfo info;
  const Outcome outcome = run_probe("a:b.mkv", "mkv", &info);
  fs::current_path(before);
  expect_outcome(outcome, size(64, 48), "a:b.mkv");
}

TEST_F(RealClips, ProbeDescribesEveryKind) {
  const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  const std::string plain = make("plain.mp4", join(testsrc("s=64x48:d=1:r=25"), x264));
  const std::string with_audio =
      make("audio.mkv", join(join(testsrc("s=64x48:d=1:r=25"), {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "flac"}),
                             {"-c:v", "mpeg4", "-shortest"}));
  // Copies the encoded frames of the plain clip, which stay 64×48, so the expected 48×64 can come
  // only from the rotation. Like the cover clip, it needs plain to have been made first.
  const std::string turned = make("turned.mp4", {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
  // This source has no length, so -frames:v 1 is what ends it.
  const std::string cover_png = make("cover.png", join(testsrc("s=32x32"), {"-frames:v", "1"}));
  const std::string with_cover = make("cover.mp4", {"-i", plain, "-i", cover_png, "-map", "0", "-map", "1", "-c:v:0",
                                                    "copy", "-c:v:1", "mjpeg", "-disposition:v:1", "attached_pic"});
  const std::string big_h264 = make("big.mp4", join(testsrc("s=4096x2304:d=0.2:r=10"), x264));
  const std::string big_mpeg4 = make("big4.mp4", join(testsrc("s=4096x2304:d=0.2:r=10"), {"-c:v", "mpeg4"}));
  const std::string fast = make("fast.mkv", join(testsrc("s=32x32:d=0.1:r=240"), {"-c:v", "mpeg4"}));
  const std::string sound = make("sound.mkv", {"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "flac"});
  const std::string lossless = make("ffv1.mkv", join(testsrc("s=32x32:d=0.2"), {"-c:v", "ffv1"}));
  const std::string garbage = (dir_.path() / "garbage.mp4").string();
  // The explicit length 12 keeps the NUL bytes, at which a plain C string would end: four bytes,
  // then the eight letters of ftypisom. The literal is split because f is a hex digit and would
  // otherwise be read as part of \x18.
  write_text(garbage, std::string("\0\0\0\x18" "ftypisom", 12) + std::string(500, 'x'));

  const struct {
    const char* name;
    std::string path, ext;
    Outcome expected;
    std::optional<int> audio_index;
  } cases[] = {
      {"h264 without audio", plain, "mp4", size(64, 48), std::nullopt},
      {"mpeg4 with flac", with_audio, "mkv", size(64, 48), 1},
      {"turned a quarter", turned, "mp4", size(48, 64), std::nullopt},
      {"cover art after the video", with_cover, "mp4", size(64, 48), std::nullopt},
      {"4096x2304 h264", big_h264, "mp4", limit(std::string(kCap) + "4096×2304."), std::nullopt},
      {"4096x2304 mpeg4", big_mpeg4, "mp4", limit(std::string(kCap) + "4096×2304."), std::nullopt},
      {"240 fps", fast, "mkv", limit("Videos up to 120 fps are supported. This one is 240."), std::nullopt},
      {"audio only", sound, "mkv", limit("This file has no video track."), std::nullopt},
      {"decoder not allowed", lossless, "mkv", limit("This video couldn't be read, or its codec isn't supported."),
       std::nullopt},
      {"not a video", garbage, "mp4", limit("This video couldn't be read, or its codec isn't supported."),
       std::nullopt},
  };
  for (const auto& c : cases) {
    VideoInfo info;
    expect_outcome(run_probe(c.path, c.ext, &info), c.expected, c.name);
    // A refused clip leaves info untouched, so there is nothing more to compare.
    if (!c.expected.error.empty()) continue;
    EXPECT_EQ(info.audio_index, c.audio_index) << c.name;
    // The clips expected to succeed are all made at 25 fps and one second long, so these values
    // aren't in the table. A new success case has to keep to them or bring its own columns.
    EXPECT_EQ(info.fps.num, 25) << c.name;
    EXPECT_EQ(info.fps.den, 1) << c.name;
    // Containers and audio tracks can shift the stated length a little, hence a tolerance instead
    // of an exact match.
    EXPECT_NEAR(info.seconds, 1.0, 0.05) << c.name;
    EXPECT_FALSE(info.hdr) << c.name;
  }
}

}  // namespace
}  // namespace larkvane::video_shield
