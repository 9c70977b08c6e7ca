/*
 * Compares the argument lists for the ffmpeg children with literal lists, element by element,
 * because ffmpeg gives options a meaning by their position. An option applies to the next input or
 * output named, so a reordered list can change the result even with the same elements.
 */
#include "modules/video_shield/video_commands.hpp"

#include <gtest/gtest.h>

namespace larkvane::video_shield {
namespace {

TEST(RateText, IsExactAndDropsAWholeDenominator) {
  struct Case {
    Rational fps;
    const char* text;
  };
  // The rate stays a fraction since 30000/1001 has no finite decimal form; 1/2 shows that a
  // numerator of 1 is not dropped.
  const Case cases[] = {{{30000, 1001}, "30000/1001"}, {{25, 1}, "25"}, {{24000, 1001}, "24000/1001"}, {{1, 2}, "1/2"}};
  for (const auto& c : cases) EXPECT_EQ(rate_text(c.fps), c.text) << c.fps.num << "/" << c.fps.den;
}

TEST(ChildArgs, DecoderAndEncoderLists) {
  const Args upload = upload_args({"-i", "in.mov"});
  // The odd width 641 must come through unchanged, as cropping to even sides belongs to the MP4
  // filter alone.
  EXPECT_EQ(decoder_args(upload, 2, 641, 480, {30000, 1001}),
            (Args{"ffmpeg", "-v", "error", "-nostdin", "-i", "in.mov", "-map", "0:2", "-t", "86400", "-vf",
                  "scale=641:480:in_color_matrix=auto:out_range=full", "-fps_mode", "cfr", "-r", "30000/1001", "-f",
                  "rawvideo", "-pix_fmt", "rgb24", "pipe:1"}));

  // The initializers follow the field order of EncoderPlan. Both sides are at least 4 pixels,
  // hence 16 slices.
  EncoderPlan mkv{641, 480, {25, 1}, "/t/a.flac", true, {}, "/o/protected.mkv"};
  EXPECT_EQ(encoder_args(mkv),
            (Args{"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "641x480",
                  "-r", "25", "-i", "pipe:0", "-i", "/t/a.flac", "-map", "0:v:0", "-c:v", "ffv1", "-level", "3",
                  "-threads", "0", "-slices", "16", "-slicecrc", "1", "-map", "1:a:0", "-c:a", "flac", "-map_metadata",
                  "-1", "-map_chapters", "-1", "/o/protected.mkv"}));

  // Without a soundtrack there must be neither a second "-i" nor a "1:a:0" map.
  EncoderPlan mp4{1920, 1080, {30, 1}, std::nullopt, false, {"-c:v", "libx264", "-b:v", "12441600"}, "o.mp4"};
  EXPECT_EQ(encoder_args(mp4),
            (Args{"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "1920x1080",
                  "-r", "30", "-i", "pipe:0", "-map", "0:v:0", "-vf",
                  "crop=trunc(iw/2)*2:trunc(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,"
                  "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709",
                  "-c:v", "libx264", "-b:v", "12441600", "-colorspace", "bt709", "-color_primaries", "bt709",
                  "-color_trc", "bt709", "-color_range", "tv", "-movflags", "+faststart", "-map_metadata", "-1",
                  "-map_chapters", "-1", "o.mp4"}));

  mp4.soundtrack = "a.wav";
  Args with_sound = encoder_args(mp4);
  const Args tail = {"-map", "1:a:0", "-c:a", "aac", "-b:a", "256k", "-map_metadata", "-1", "-map_chapters", "-1", "o.mp4"};
  // Compares just the last 11 arguments: the audio options must follow the video options and
  // precede the output path.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), with_sound.end() - long(tail.size())));

  EXPECT_EQ(extraction_args(upload, 1, "/t/a.wav"),
            (Args{"ffmpeg", "-v", "error", "-nostdin", "-i", "in.mov", "-map", "0:1", "-t", "86400", "-vn", "-ac", "2",
                  "-ar", "48000", "-c:a", "pcm_f32le", "/t/a.wav"}));
}

}  // namespace
}  // namespace larkvane::video_shield
