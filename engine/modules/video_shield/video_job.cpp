#include <algorithm>
#include <cmath>
#include <optional>

#include "base/child_process.hpp"
#include "modules/errors.hpp"
#include "modules/image_shield/frame_cloak.hpp"
#include "modules/pending_output.hpp"
#include "modules/stages/stage_plan.hpp"
#include "modules/temp_dir.hpp"
#include "modules/video_shield/constants.hpp"
#include "modules/video_shield/ffmpeg.hpp"
#include "modules/video_shield/frame_pipe.hpp"
#include "modules/video_shield/soundtrack.hpp"
#include "modules/video_shield/text_removal.hpp"
#include "modules/video_shield/video_commands.hpp"
#include "modules/video_shield/video_metrics.hpp"
#include "modules/video_shield/video_shield.hpp"

namespace larkvane::video_shield {
namespace {

}  // namespace

ShieldResult protect(const ProtectArgs& args) {
  args.progress(1, "Reading video");
  const VideoInfo info = probe(args.src, args.ext);
  const int w = info.width, h = info.height;

  const stages::JobPlan plan = stages::plan_job("video", args);
  const bool lossless = args.fmt == "lossless";
  Args h264;
  if (!lossless) h264 = mp4_encoder(w, h, info.fps);
  const std::string enc_error = lossless ? "could not encode video" : MP4_MISSING;
  const std::string output = lossless ? "protected.mkv" : "protected.mp4";
  const double fps = double(info.fps.num) / double(info.fps.den);
  const auto expected =
      std::max<std::int64_t>(1, std::int64_t(std::nearbyint(std::min(info.seconds, double(CAP_SECONDS)) * fps)));
  const double max_frames = double(expected) * 1.1 + fps;
  VideoMeasures measures(expected);

  std::vector<std::string> warnings;
  // HDR frames get no tone mapping: their coded values become the RGB values.
  if (info.hdr) warnings.emplace_back(HDR_WARNING);
  const Args upload = upload_args(input_options(args.src, args.ext));
  TempDir temp("vid-");
  PendingOutput file(args.out_dir, output);
  // Each child starts as soon as its inputs exist, so that its start-up
  // (opening the file, the first decoded frames) overlaps the steps that
  // follow; the decoder waits on its pipe until the frame loop reads it.
  ChildOptions from_decoder;
  from_decoder.in = Stdio::Null;
  from_decoder.out = Stdio::Pipe;
  ChildProcess decoder(decoder_args(upload, info.index, w, h, info.fps), from_decoder);
  Soundtrack track = prepare_soundtrack(upload, info.audio_index, temp.path(), args, plan, warnings);
  // A soundtrack that found no room is only dropped when the video itself
  // still has room; otherwise the job fails with the disk's error.
  if (track.disk_error != 0) file.check_room();

  EncoderPlan encoding;
  encoding.width = w;
  encoding.height = h;
  encoding.fps = info.fps;
  if (track.file) encoding.soundtrack = ffmpeg_path(*track.file);
  encoding.lossless = lossless;
  encoding.h264 = h264;
  encoding.output = ffmpeg_path(file.path());
  ChildOptions to_encoder;
  to_encoder.in = Stdio::Pipe;
  to_encoder.out = Stdio::Null;
  ChildProcess encoder(encoder_args(encoding), to_encoder);

  const std::vector<std::string> std_methods = plan.standard_of("image");
  if (!std_methods.empty()) args.progress(8, "Building target texture");
  const image_shield::FrameCloak cloak(std_methods, args.target, plan.eps, h, w);
  const std::string verb = std_methods.empty() ? "Removing text" : "Cloaking frames";

  std::optional<Mask> mask;
  if (!args.regions.empty()) {
    mask = region_mask(args.regions, w, h);
    warnings.emplace_back(REGIONS_WARNING);
  }

  auto transform = [&](std::int64_t n, const Frame& x) {
    Frame y = cloak.apply_8bit(x);
    if (mask) y = remove_text(std::move(y), *mask);
    measures.add(n, measure_frame(x, y, mask ? &*mask : nullptr, measures.sampled(n)));
    return y;
  };
  int reported = -1;
  auto written = [&](std::int64_t frames) {
    int percent = int(10 + 85 * std::min(frames, expected) / expected);
    if (percent == reported) return;
    reported = percent;
    args.progress(percent, verb + " \u00b7 " + std::to_string(frames) + "/" + std::to_string(expected));
  };
  StreamOptions stream;
  stream.width = w;
  stream.height = h;
  stream.workers = stream_workers(w, h);
  // One frame for each worker, and a few for the reader and the writer.
  stream.depth = stream.workers + 4;
  stream.max_frames = max_frames;
  stream.write_error = enc_error;
  std::int64_t frames = 0;
  file.write([&] {
    frames = stream_frames(decoder.stdout_fd(), encoder.stdin_fd(), stream, transform, written);
    encoder.close_stdin();
    if (!decoder.wait().success() || frames == 0) throw ValueError("could not decode video");
    if (!encoder.wait().success()) throw ValueError(enc_error);
  });
  decoder.close_stdout();
  temp.remove();
  file.commit();

  if (!lossless) {
    warnings.emplace_back(MP4_WARNING);
    warnings.emplace_back(METRICS_WARNING);
  }
  ShieldResult result;
  result.output = output;
  result.engine = "standard";
  result.metrics = measures.metrics(frames, track.metrics);
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace larkvane::video_shield
