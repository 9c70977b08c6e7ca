#pragma once
// The argument lists of the video job's ffmpeg children: the frame decoder,
// the encoder, and the soundtrack extraction.

#include <optional>
#include <string>
#include <vector>

#include "modules/video_shield/video_shield.hpp"

namespace larkvane::video_shield {

using Args = std::vector<std::string>;

// "30000/1001", or "25" for a whole rate.
std::string rate_text(const Rational& fps);

// "ffmpeg", "-v", "error", "-nostdin", then the pinned input options.
Args upload_args(const Args& input_options);

// The decoder: the video stream `index` as full-range rgb24 at the displayed
// size and a constant rate, on standard output.
Args decoder_args(const Args& upload, int index, int width, int height, const Rational& fps);

struct EncoderPlan {
  int width = 0;
  int height = 0;
  Rational fps;
  std::optional<std::string> soundtrack;  // path of the file to mux
  bool lossless = true;                   // FFV1 in MKV, else H.264 in MP4
  Args h264;                              // the H.264 encoder options (MP4 only)
  std::string output;                     // path of the output file
};

// The encoder: rgb24 frames from standard input, the soundtrack, one output.
Args encoder_args(const EncoderPlan& plan);

// The soundtrack extraction: the audio stream `audio_index` as 2-channel,
// 48000 Hz 32-bit float WAV.
Args extraction_args(const Args& upload, int audio_index, const std::string& wav);

}  // namespace larkvane::video_shield
