/*
 * Turns paths, limits and frame rates into ffmpeg arguments and runs the child programs. run() and
 * encoders() both capture a child's output and both can be cut short by a stop signal; run()
 * insists on a successful exit, encoders() does not. The MP4 options depend on the list that
 * encoders() keeps for the life of the process and on a bitrate whose pixel rate stays an exact
 * fraction until it becomes a double.
 */
#include "modules/video_shield/ffmpeg.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>

#include "base/child_process.hpp"
#include "modules/errors.hpp"
#include "modules/stop_signal.hpp"
#include "modules/video_shield/constants.hpp"

namespace larkvane::video_shield {
namespace {

// White space in the widest ASCII sense: lines end at \n, \r, \v, \f and the
// separators \x1c to \x1e; words also end at blanks, tabs and \x1f.
bool line_break(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= '\x1c' && c <= '\x1e'); }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\x1f' || line_break(c); }

std::set<std::string> second_words(const std::string& listing) {
  std::set<std::string> names;
  std::size_t i = 0;
  while (i < listing.size()) {
    std::size_t end = i;
    while (end < listing.size() && !line_break(listing[end])) ++end;
    int index = 0;
    std::size_t p = i;
    while (p < end) {
      while (p < end && blank(listing[p])) ++p;
      if (p == end) break;
      std::size_t q = p;
      while (q < end && !blank(listing[q])) ++q;
      if (++index == 2) names.insert(listing.substr(p, q - p));
      p = q;
    }
    i = end + 1;
  }
  return names;
}

}  // namespace

// Euclid's algorithm on absolute values. gcd128(0, 25) is 25, so a zero numerator reduces to 0
// over 1.
__int128 gcd128(__int128 a, __int128 b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    const __int128 r = a % b;
    a = b;
    b = r;
  }
  return a;
}

double ratio_to_double(__int128 num, __int128 den) {
  const __int128 g = gcd128(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  constexpr __int128 exact = __int128(1) << 53;
  // Both operands exact in a double: IEEE division rounds the quotient once.
  if (num > -exact && num < exact && den < exact) return double(num) / double(den);
  return double(static_cast<long double>(num) / static_cast<long double>(den));
}

std::string ffmpeg_path(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return "file:" + (ec ? path : full).string();
}

std::vector<std::string> input_options(const std::string& src, const std::string& ext) {
  return {"-protocol_whitelist", "file",
          "-f",                  ext == "mkv" ? "matroska" : "mov",
          "-max_pixels",         std::to_string(CAP_PIXELS),
          "-codec_whitelist",    std::string(DECODERS),
          "-i",                  ffmpeg_path(src)};
}

std::string run(const std::vector<std::string>& argv) {
  ChildOptions options;
  options.in = Stdio::Null;
  options.out = Stdio::Pipe;
  options.err = Stdio::Inherit;
  Captured result = run_captured(argv, options, stop_interrupt());
  if (!result.status.success()) throw ValueError("could not process video");
  return std::move(result.out);
}

const std::set<std::string>& encoders() {
  static const std::set<std::string> names = [] {
    ChildOptions options;
    options.in = Stdio::Null;
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    try {
      // The exit status is not looked at: a listing counts even when ffmpeg exits with 1.
      return second_words(run_captured({"ffmpeg", "-hide_banner", "-encoders"}, options, stop_interrupt()).out);
    } catch (const std::system_error&) {
      // Kept like a real list, so a failed start is not tried again.
      return std::set<std::string>{};
    }
  }();
  return names;
}

// 1920 × 1080 at 30/1 is 62208000 pixels a second, × 0.2 = 12441600; 640 × 480 at 30/1 gives
// 1843200 and is raised to 2000000. A denominator of zero or less takes that minimum too.
long long mp4_bitrate(int w, int h, Rational fps) {
  if (fps.den <= 0) return 2000000;
  const double pixels_per_second = ratio_to_double(__int128(w) * h * fps.num, fps.den);
  const double bits = std::min(std::max(pixels_per_second * 0.2, 2000000.0), 40000000.0);
  return static_cast<long long>(std::trunc(bits));
}

std::vector<std::string> mp4_encoder(int w, int h, Rational fps) {
  const std::string bitrate = std::to_string(mp4_bitrate(w, h, fps));
#ifdef __APPLE__
  // VideoToolbox may fall back to its software encoder.
  if (encoders().count("h264_videotoolbox"))
    return {"-c:v", "h264_videotoolbox", "-allow_sw", "1", "-b:v", bitrate};
#else
  if (encoders().count("libx264")) return {"-c:v", "libx264", "-b:v", bitrate};
#endif
  throw ValueError(MP4_MISSING);
}

}  // namespace larkvane::video_shield
