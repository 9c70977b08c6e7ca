// The video job: decode, cloak, encode, verify, as one stream of frames from
// the decoder through the cloak into the encoder.

#include <algorithm>
#include <cmath>
#include <memory>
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

// The output's encoding: FFV1 in MKV for "lossless", else H.264 in MP4.
struct Encoding {
  bool lossless = true;
  std::string output;  // the file name
  Args h264;           // the H.264 encoder's options (MP4 only)
  std::string error;   // the failure of a write to the encoder
};

// A missing MP4 encoder fails here, before any other work.
Encoding choose_encoding(const ProtectArgs& args, const VideoInfo& info) {
  Encoding encoding;
  encoding.lossless = args.fmt == "lossless";
  if (!encoding.lossless) encoding.h264 = mp4_encoder(info.width, info.height, info.fps);
  encoding.output = encoding.lossless ? "protected.mkv" : "protected.mp4";
  encoding.error = encoding.lossless ? "could not encode video" : MP4_MISSING;
  return encoding;
}

// The frames that the probe's length and rate promise, within the cap; at least 1.
std::int64_t expected_frames(const VideoInfo& info) {
  const double fps = double(info.fps.num) / double(info.fps.den);
  return std::max<std::int64_t>(1, std::int64_t(std::nearbyint(std::min(info.seconds, double(CAP_SECONDS)) * fps)));
}

// The input as it streams in: the decoder's frames on a pipe, and the
// soundtrack extracted beside them.
struct Source {
  std::unique_ptr<ChildProcess> decoder;
  Soundtrack track;
};

Source decode(const ProtectArgs& args, const stages::JobPlan& plan, const VideoInfo& info, const TempDir& temp,
              const PendingOutput& file, std::vector<std::string>& warnings) {
  // HDR frames get no tone mapping: their coded values become the RGB values.
  if (info.hdr) warnings.emplace_back(HDR_WARNING);
  const Args upload = upload_args(input_options(args.src, args.ext));
  Source source;
  // Each child starts as soon as its inputs exist, so that its start-up
  // (opening the file, the first decoded frames) overlaps the steps that
  // follow; the decoder waits on its pipe until the frame loop reads it.
  ChildOptions from_decoder;
  from_decoder.in = Stdio::Null;
  from_decoder.out = Stdio::Pipe;
  source.decoder = std::make_unique<ChildProcess>(
      decoder_args(upload, info.index, info.width, info.height, info.fps), from_decoder);
  source.track = prepare_soundtrack(upload, info.audio_index, temp.path(), args, plan, warnings);
  // A soundtrack that found no room is only dropped when the video itself
  // still has room; otherwise the job fails with the disk's error.
  if (source.track.disk_error != 0) file.check_room();
  return source;
}

// What each frame goes through: the cloak of the chosen image methods, then
// text removal in the marked regions.
struct FrameWork {
  image_shield::FrameCloak cloak;
  std::optional<Mask> mask;
  std::string verb;  // the progress text while the frames go through

  Frame apply(const Frame& x) const {
    Frame y = cloak.apply_8bit(x);
    if (mask) y = remove_text(std::move(y), *mask);
    return y;
  }
};

FrameWork cloak(const stages::JobPlan& plan, const ProtectArgs& args, const VideoInfo& info,
                std::vector<std::string>& warnings) {
  const std::vector<std::string> methods = plan.standard_of("image");
  if (!methods.empty()) args.progress(8, "Building target texture");
  std::optional<Mask> mask;
  if (!args.regions.empty()) {
    mask = region_mask(args.regions, info.width, info.height);
    warnings.emplace_back(REGIONS_WARNING);
  }
  return {image_shield::FrameCloak(methods, args.target, plan.eps, info.height, info.width), std::move(mask),
          methods.empty() ? "Removing text" : "Cloaking frames"};
}

// Starts the encoder and streams every decoded frame through `work` into it,
// measuring each; returns the number of frames written.
std::int64_t encode(const ProtectArgs& args, const VideoInfo& info, const Encoding& encoding, Source& source,
                    const FrameWork& work, VideoMeasures& measures, PendingOutput& file) {
  EncoderPlan plan;
  plan.width = info.width;
  plan.height = info.height;
  plan.fps = info.fps;
  if (source.track.file) plan.soundtrack = ffmpeg_path(*source.track.file);
  plan.lossless = encoding.lossless;
  plan.h264 = encoding.h264;
  plan.output = ffmpeg_path(file.path());
  ChildOptions to_encoder;
  to_encoder.in = Stdio::Pipe;
  to_encoder.out = Stdio::Null;
  ChildProcess encoder(encoder_args(plan), to_encoder);
  ChildProcess& decoder = *source.decoder;

  const std::int64_t expected = expected_frames(info);
  auto transform = [&](std::int64_t n, const Frame& x) {
    Frame y = work.apply(x);
    measures.add(n, measure_frame(x, y, work.mask ? &*work.mask : nullptr, measures.sampled(n)));
    return y;
  };
  int reported = -1;
  auto written = [&](std::int64_t frames) {
    int percent = int(10 + 85 * std::min(frames, expected) / expected);
    if (percent == reported) return;
    reported = percent;
    args.progress(percent, work.verb + " \u00b7 " + std::to_string(frames) + "/" + std::to_string(expected));
  };
  StreamOptions stream;
  stream.width = info.width;
  stream.height = info.height;
  stream.workers = stream_workers(info.width, info.height);
  // One frame for each worker, and a few for the reader and the writer.
  stream.depth = stream.workers + 4;
  stream.max_frames = double(expected) * 1.1 + double(info.fps.num) / double(info.fps.den);
  stream.write_error = encoding.error;
  std::int64_t frames = 0;
  file.write([&] {
    frames = stream_frames(decoder.stdout_fd(), encoder.stdin_fd(), stream, transform, written);
    encoder.close_stdin();
    if (!decoder.wait().success() || frames == 0) throw ValueError("could not decode video");
    if (!encoder.wait().success()) throw ValueError(encoding.error);
  });
  decoder.close_stdout();
  return frames;
}

// The frames' and the soundtrack's measures become the metrics, and the file
// is put in place.
Json verify(const Encoding& encoding, std::int64_t frames, const VideoMeasures& measures, const Soundtrack& track,
            TempDir& temp, PendingOutput& file, std::vector<std::string>& warnings) {
  temp.remove();
  file.commit();
  if (!encoding.lossless) {
    warnings.emplace_back(MP4_WARNING);
    warnings.emplace_back(METRICS_WARNING);
  }
  return measures.metrics(frames, track.metrics);
}

}  // namespace

ShieldResult protect(const ProtectArgs& args) {
  const stages::JobPlan plan = stages::plan_job("video", args);
  args.progress(1, "Reading video");
  const VideoInfo info = probe(args.src, args.ext);
  const Encoding encoding = choose_encoding(args, info);
  VideoMeasures measures(expected_frames(info));
  ShieldResult result;
  TempDir temp("vid-");
  PendingOutput file(args.out_dir, encoding.output);

  Source source = decode(args, plan, info, temp, file, result.warnings);
  const FrameWork work = cloak(plan, args, info, result.warnings);
  // No research step: the catalog has research methods for images and audio only.
  const std::int64_t frames = encode(args, info, encoding, source, work, measures, file);
  result.metrics = verify(encoding, frames, measures, source.track, temp, file, result.warnings);
  result.output = encoding.output;
  result.engine = plan.engine();
  return result;
}

}  // namespace larkvane::video_shield
