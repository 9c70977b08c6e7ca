/*
 * Makes the JPEG preview of a protected file, by a path that write_thumb picks from the kind. An
 * image is decoded in process unless its pixels were passed in, brought to three channels, shrunk
 * and encoded. A video goes to an ffmpeg child process that extracts one frame. A failed encode or
 * ffmpeg run removes what it left at the preview's path, and the caller learns of the failure by
 * exception.
 */
#include "cli/thumbnail.hpp"

#include <filesystem>
#include <system_error>

#include "base/child_process.hpp"
#include "modules/errors.hpp"
#include "modules/image_shield/codec.hpp"
#include "modules/image_shield/image_decode.hpp"
#include "modules/image_shield/resample.hpp"
#include "modules/stop_signal.hpp"
#include "modules/video_shield/ffmpeg.hpp"

namespace larkvane::cli {
namespace {

namespace fs = std::filesystem;
namespace is = image_shield;
using video_shield::ffmpeg_path;

// The error_code overload does not throw when removal fails; in image_thumb's handler such an
// exception would replace the encoding error.
void remove_quietly(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void image_thumb(const std::string& output, const std::string& thumb, const is::Raster& decoded) {
  is::Raster converted;
  const is::Raster* rgb = &decoded;
  // Empty data is what write_thumb's default argument passes, so it means that no pixels were
  // given.
  if (decoded.data.empty()) {
    converted = is::to_rgb8(is::decode_any(is::read_file(output)).pixels);
    rgb = &converted;
  } else if (decoded.channels != 3) {
    converted = is::to_rgb8(decoded);
    rgb = &converted;
  }
  const is::Raster small = is::thumbnail(*rgb, 320, 1280);
  try {
    is::encode_jpeg(thumb, {small.width, small.height, 3, {}}, [&](int y, std::uint8_t* row) {
      std::copy(small.row(y), small.row(y) + small.row_stride(), row);
    }, 80, true);
  } catch (...) {
    remove_quietly(thumb);
    throw;
  }
}

void video_thumb(const std::string& output, const std::string& thumb) {
  ChildOptions options;
  options.in = Stdio::Inherit;
  options.out = Stdio::Pipe;
  options.err = Stdio::Pipe;
  // A video shorter than a second has no frame at 1, so the second attempt starts at 0.
  for (const char* seek : {"1", "0"}) {
    const Captured run = run_captured({"ffmpeg", "-nostdin", "-v", "error", "-ss", seek, "-i", ffmpeg_path(output),
                                       "-frames:v", "1", "-vf", "scale=320:-2", "-q:v", "4", "-update", "1",
                                       ffmpeg_path(thumb)},
                                      options, stop_interrupt());
    // The exit status is not enough: ffmpeg can succeed without writing a frame when the seek lies
    // past the end.
    std::error_code ec;
    if (run.status.success() && fs::exists(thumb, ec)) return;
    // ffmpeg is not told to overwrite: a partial preview would stop the next attempt.
    remove_quietly(thumb);
  }
  throw EngineError("ffmpeg could not extract a frame");
}

}  // namespace

void write_thumb(const std::string& output, const std::string& thumb, const std::string& kind,
                 const BasicImage<std::uint8_t>& decoded) {
  if (kind == "image") {
    image_thumb(output, thumb, decoded);
  } else if (kind == "video") {
    video_thumb(output, thumb);
  }
}

}  // namespace larkvane::cli
