#include "modules/video_shield/video_commands.hpp"

#include "modules/video_shield/constants.hpp"

namespace larkvane::video_shield {
namespace {

// MP4 keeps to what every player accepts: even sides, limited-range BT.709
// 4:2:0, tagged so in the stream and the container.
const char* const MP4_FILTER =
    "crop=trunc(iw/2)*2:trunc(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,"
    "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709";

void append(Args& to, const Args& more) { to.insert(to.end(), more.begin(), more.end()); }

// The "-t" value of every child that reads the input: no more than the job accepts.
std::string decode_limit() { return std::to_string(CAP_SECONDS); }

}  // namespace

std::string rate_text(const Rational& fps) {
  if (fps.den == 1) return std::to_string(fps.num);
  return std::to_string(fps.num) + "/" + std::to_string(fps.den);
}

Args upload_args(const Args& input_options) {
  Args args = {"ffmpeg", "-v", "error", "-nostdin"};
  append(args, input_options);
  return args;
}

Args decoder_args(const Args& upload, int index, int width, int height, const Rational& fps) {
  Args args = upload;
  append(args, {"-map", "0:" + std::to_string(index), "-t", decode_limit(), "-vf",
                "scale=" + std::to_string(width) + ":" + std::to_string(height) +
                    ":in_color_matrix=auto:out_range=full",
                "-fps_mode", "cfr", "-r", rate_text(fps), "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
  return args;
}

Args encoder_args(const EncoderPlan& plan) {
  Args args = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
               std::to_string(plan.width) + "x" + std::to_string(plan.height), "-r", rate_text(plan.fps), "-i",
               "pipe:0"};
  if (plan.soundtrack) append(args, {"-i", *plan.soundtrack});
  append(args, {"-map", "0:v:0"});
  if (plan.lossless) {
    // FFV1 cuts a frame into 4 × 4 slices only when it has 4 pixels a side;
    // 2 × 2 slices fit every frame the probe accepts.
    const char* slices = plan.width >= 4 && plan.height >= 4 ? "16" : "4";
    append(args, {"-c:v", "ffv1", "-level", "3", "-threads", "0", "-slices", slices, "-slicecrc", "1"});
  } else {
    append(args, {"-vf", MP4_FILTER});
    append(args, plan.h264);
    append(args, {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
                  "-movflags", "+faststart"});
  }
  if (plan.soundtrack) {
    append(args, {"-map", "1:a:0"});
    if (plan.lossless) {
      append(args, {"-c:a", "flac"});
    } else {
      append(args, {"-c:a", "aac", "-b:a", "256k"});
    }
  }
  append(args, {"-map_metadata", "-1", "-map_chapters", "-1", plan.output});
  return args;
}

Args extraction_args(const Args& upload, int audio_index, const std::string& wav) {
  Args args = upload;
  append(args, {"-map", "0:" + std::to_string(audio_index), "-t", decode_limit(), "-vn", "-ac", "2", "-ar", "48000",
                "-c:a", "pcm_f32le", wav});
  return args;
}

}  // namespace larkvane::video_shield
