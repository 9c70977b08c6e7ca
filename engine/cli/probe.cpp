/*
 * Builds one JSON probe record for a path from its file status, its sniffed type and its headers.
 * A regular-file check and the sniffed kind come first; the kind then selects the image, audio or
 * video reader, which adds its own numbers to the common fields. Failures travel as exceptions to
 * the handlers at the end, so a returned record carries either measurements or an error.
 */
#include "cli/probe.hpp"

#include <sys/stat.h>

#include <sndfile.h>

#include "cli/events.hpp"
#include "cli/sniff.hpp"
#include "modules/errors.hpp"
#include "modules/image_shield/image_shield.hpp"
#include "modules/measures.hpp"
#include "modules/riff_check.hpp"
#include "modules/video_shield/video_shield.hpp"

namespace larkvane::cli {
namespace {

// Frames ÷ sample rate from the audio header; nothing is decoded.
double audio_seconds(const std::string& path) {
  // Runs before libsndfile sees the file, so one that fails the chunk check is never opened by
  // sf_open.
  if (!riff_chunks_fit(path)) throw ValueError("could not decode audio");
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw ValueError("could not decode audio");
  sf_close(file);
  // Keeps the division below from a zero or negative rate. The handle is already closed here, so
  // throwing leaks nothing.
  if (info.samplerate <= 0) throw ValueError("could not decode audio");
  return double(info.frames) / double(info.samplerate);
}

// Megapixels rounded up to two decimals; the rounding to six decimals first
// keeps a product such as 207.00000000001 at 2.07.
double megapixels(int width, int height) {
  // Widened to 64 bits before multiplying: 50000 × 50000 is 2.5 billion, past the range of a
  // 32-bit int.
  const double mp = double(std::int64_t(width) * std::int64_t(height)) / 1000000.0;
  return ceil_after_6_decimals(mp * 100.0) / 100.0;
}

}  // namespace

Json probe_file(const std::string& path) {
  try {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw ValueError("file not found");
    const std::optional<MediaKind> kind = sniff(path);
    if (!kind) throw ValueError("unsupported file type");
    Json record = {{"event", "probe"},
                   {"path", path},
                   {"type", kind->type},
                   {"ext", kind->ext},
                   {"size", std::int64_t(st.st_size)}};
    if (kind->type == "image") {
      const image_shield::ImageHeader header = image_shield::read_image_header(path, kind->ext);
      record["width"] = header.width;
      record["height"] = header.height;
      record["megapixels"] = megapixels(header.width, header.height);
    } else if (kind->type == "audio") {
      record["seconds"] = audio_seconds(path);
    } else {
      const video_shield::VideoInfo info = video_shield::probe(path, kind->ext);
      record["width"] = info.width;
      record["height"] = info.height;
      record["seconds"] = info.seconds;
    }
    return record;
  } catch (const LimitError& failure) {
    // Handlers are tried in order, so this one has to stand before the general one for the record
    // to keep its code.
    return {{"event", "probe"}, {"path", path}, {"error", message(failure)}, {"code", "limit"}};
  } catch (const std::exception& failure) {
    return {{"event", "probe"}, {"path", path}, {"error", message(failure)}};
  }
}

}  // namespace larkvane::cli
