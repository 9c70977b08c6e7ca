// The video probe: one ffprobe description of the streams and the container,
// held against the engine's caps. Nothing is decoded here beyond what ffprobe
// needs to describe the streams.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "modules/measures.hpp"
#include "modules/video_shield/constants.hpp"
#include "modules/video_shield/ffmpeg.hpp"
#include "modules/video_shield/video_shield.hpp"

namespace larkvane::video_shield {
namespace {

constexpr char kUnreadable[] = "This video couldn't be read, or its codec isn't supported.";

// Raised when a field that the probe needs isn't a usable integer. It is a ValueError, unlike the
// LimitErrors that tell the user about the file, and it is thrown outside the try blocks here, so
// it reaches the caller of probe().
[[noreturn]] void unreadable_stream() { throw ValueError("could not read video"); }

// Gives nullptr for a missing key and for a value that isn't an object, so lookups can be chained
// without checks. A JSON null that is present comes back as a pointer to it. The pointer leads
// into the object and is valid no longer than that.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing value and a JSON null count as false. A text counts by being non-empty, so "0" is true
// while the number 0 is false.
bool truthy(const Json* value) {
  if (!value) return false;
  switch (value->type()) {
    case Json::value_t::boolean:
      return value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value->get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value->get<double>() != 0.0;
    case Json::value_t::string:
      return !value->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value->empty();
    default:
      return false;
  }
}

// The view points into the given string, which must outlive it. The casts matter because isspace
// is undefined for negative char values.
std::string_view trimmed(const std::string& text) {
  std::string_view v(text);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  return v;
}

// A decimal integer with an optional sign, as a number or as text.
std::optional<long long> integer_of(const Json* value) {
  if (!value) return std::nullopt;
  // The JSON library calls unsigned numbers integers too, so they are kept out here and checked
  // against LLONG_MAX below.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const std::uint64_t u = value->get<std::uint64_t>();
    if (u > std::uint64_t(LLONG_MAX)) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // Takes 25.0 as 25 and refuses 25.5. The bound 9.0e18 lies below 2^63, about 9.22e18, so the
    // cast can't overflow.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (!value->is_string()) return std::nullopt;
  const std::string_view text = trimmed(value->get_ref<const std::string&>());
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // True for an empty text and for a sign alone.
  if (i == text.size()) return std::nullopt;
  // Checked before the conversion, because strtoll would read "12ab" as 12 and ignore the rest.
  for (std::size_t j = i; j < text.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(text[j]))) return std::nullopt;
  // strtoll sets errno when the value overflows but doesn't clear it otherwise, so an older error
  // would look like an overflow.
  errno = 0;
  const long long n = std::strtoll(std::string(text).c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return n;
}

// For fields the probe can't do without: a missing, malformed or out-of-range value ends the
// probe.
int int_field(const Json& stream, const char* key) {
  const std::optional<long long> n = integer_of(member(stream, key));
  if (!n || *n < INT_MIN || *n > INT_MAX) unreadable_stream();
  return int(*n);
}

// A number, or a text that reads whole as a decimal floating-point number.
std::optional<double> float_of(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nullopt;
  const std::string text(trimmed(value->get_ref<const std::string&>()));
  // strtod also reads hexadecimal numbers, which these letters give away. It reads "inf" and "nan"
  // as well, and those pass, so callers must test the result with isfinite.
  if (text.empty() || text.find_first_of("xXpP") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // The conversion has to use up the whole text. "N/A" stops it at the start and "1.5s" before the
  // end; both give nothing.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return d;
}

// An exact ratio. What reduced() returns has a positive denominator, so the sign is in num alone.
struct Fraction {
  __int128 num = 0;
  __int128 den = 1;
};

// Leaves room for one more step before each check: a value up to 2^100 times 10 plus a digit stays
// below 2^104, far inside 128 bits.
constexpr __int128 kFractionLimit = __int128(1) << 100;

std::optional<Fraction> reduced(__int128 num, __int128 den) {
  // ffprobe writes "0/0" for a rate it doesn't know. It ends here as no value, and probe() then
  // tries the next field.
  if (den == 0) return std::nullopt;
  if (den < 0) {
    num = -num;
    den = -den;
  }
  const __int128 g = gcd128(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  return Fraction{num, den};
}

// Digits into an integer, refusing values past the working range.
bool accumulate(std::string_view digits, __int128& n) {
  // Appends to the n it is given, so callers start from 0 unless they mean to go on. Empty digits
  // succeed and leave n alone, which is why callers test for emptiness themselves.
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + (c - '0');
    if (n > kFractionLimit) return false;
  }
  return true;
}

// "N/D", or a decimal number with optional fraction and exponent, read exactly.
std::optional<Fraction> fraction_of_text(std::string_view text) {
  // One sign is allowed, in front of the whole text. "30/-1" is refused, as accumulate takes
  // digits alone.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  __int128 num = 0, den = 1;
  const std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view top = text.substr(0, slash), bottom = text.substr(slash + 1);
    // Must drop from 1 to 0 before its digits are appended; otherwise "30000/1001" would get the
    // denominator 11001.
    den = 0;
    if (top.empty() || bottom.empty() || !accumulate(top, num) || !accumulate(bottom, den)) return std::nullopt;
    return reduced(negative ? -num : num, den);
  }
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view part = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  // "25." and ".5" are numbers, a lone "." is not.
  if (whole.empty() && part.empty()) return std::nullopt;
  if (!accumulate(whole, num)) return std::nullopt;
  // Each decimal place multiplies both sides by ten: "29.97" goes from 29/1 to 299/10 and then
  // 2997/100.
  for (char c : part) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    num = num * 10 + (c - '0');
    den *= 10;
    if (num > kFractionLimit || den > kFractionLimit) return std::nullopt;
  }
  if (e != std::string_view::npos) {
    std::string_view exponent = text.substr(e + 1);
    bool down = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      down = exponent[0] == '-';
      exponent.remove_prefix(1);
    }
    __int128 power = 0;
    // The cap of 30 also bounds the loop below, which multiplies once per power of ten.
    if (exponent.empty() || !accumulate(exponent, power) || power > 30) return std::nullopt;
    // A negative exponent scales the denominator and any other the numerator: "2.5e1" is 25/10,
    // becomes 250/10 and reduces to 25/1.
    for (__int128 k = 0; k < power; ++k) {
      (down ? den : num) *= 10;
      if (num > kFractionLimit || den > kFractionLimit) return std::nullopt;
    }
  }
  return reduced(negative ? -num : num, den);
}

// The exact value of a finite double.
std::optional<Fraction> fraction_of_double(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  int exponent = 0;
  const double m = std::frexp(d, &exponent);
  // frexp gives a magnitude from 0.5 up to 1, or 0, and a double has 53 significant bits, so
  // scaling by 2^53 yields a whole number without loss. For 24.5 that is 49 × 2^47 with an
  // exponent of −48.
  __int128 num = static_cast<__int128>(std::ldexp(m, 53));
  exponent -= 53;
  __int128 den = 1;
  for (; exponent > 0; --exponent) {
    num *= 2;
    if (num > kFractionLimit || num < -kFractionLimit) return std::nullopt;
  }
  // Cancels factors of two before the denominator is built. 24.5 is halved 47 times to 49 with −1
  // left over, and the next loop makes it 49/2.
  while (exponent < 0 && num % 2 == 0 && num != 0) {
    num /= 2;
    ++exponent;
  }
  for (; exponent < 0; ++exponent) {
    den *= 2;
    if (den > kFractionLimit) return std::nullopt;
  }
  return reduced(num, den);
}

// A frame rate that reads exactly as a positive rational, in lowest terms.
std::optional<Rational> rate_of(const Json* value) {
  if (!value) return std::nullopt;
  std::optional<Fraction> f;
  if (value->is_number_integer() || value->is_number_unsigned())
    f = reduced(value->is_number_unsigned() ? __int128(value->get<std::uint64_t>()) : value->get<std::int64_t>(), 1);
  else if (value->is_number_float())
    f = fraction_of_double(value->get<double>());
  else if (value->is_string())
    f = fraction_of_text(trimmed(value->get_ref<const std::string&>()));
  // Zero and negative rates are refused, so later divisions by the rate are defined. The upper
  // bounds make the casts below exact.
  if (!f || f->num <= 0 || f->num > INT64_MAX || f->den > INT64_MAX) return std::nullopt;
  return Rational{std::int64_t(f->num), std::int64_t(f->den)};
}

// The first candidate that converts to a finite double above 0.
std::optional<double> seconds_of(std::initializer_list<std::optional<double>> candidates) {
  for (const auto& c : candidates)
    if (c && std::isfinite(*c) && *c > 0.0) return *c;
  return std::nullopt;
}

// The first video stream that is not cover art.
const Json* video_stream(const Json& streams) {
  // The pointer returned leads into streams, so the description must be kept as long as the stream
  // is used.
  for (const Json& stream : streams) {
    const Json* type = member(stream, "codec_type");
    if (!type || *type != "video") continue;
    const Json* disposition = member(stream, "disposition");
    if (disposition && truthy(member(*disposition, "attached_pic"))) continue;
    return &stream;
  }
  return nullptr;
}

const Json& streams_of(const Json& description) {
  // A static array, so that the reference stays valid after the return. Looping over a description
  // without streams then does nothing.
  static const Json none = Json::array();
  const Json* streams = member(description, "streams");
  return streams && streams->is_array() ? *streams : none;
}

// A quarter turn, from the stream's "rotate" tag when it has a non-empty one
// (even "0"), else from the first side-data entry with a rotation.
bool quarter_turn(const Json& stream) {
  const Json* rotation = nullptr;
  const Json* tags = member(stream, "tags");
  const Json* tag = tags ? member(*tags, "rotate") : nullptr;
  // The tag settles the matter even when its text is no number: the side data isn't consulted, and
  // the result is no turn.
  if (tag && !tag->is_null() && !(tag->is_string() && tag->get_ref<const std::string&>().empty())) {
    rotation = tag;
  } else if (const Json* side = member(stream, "side_data_list"); side && side->is_array()) {
    for (const Json& entry : *side)
      if (const Json* r = member(entry, "rotation")) {
        rotation = r;
        break;
      }
  }
  // rotation is still null when neither source has one, and float_of answers that with no value.
  const std::optional<double> degrees = float_of(rotation);
  if (!degrees || !std::isfinite(*degrees)) return false;
  // Half turns drop out, so one comparison covers both directions: 270 leaves 90, −90 becomes 90
  // after adding 180, and 180 leaves 0. Rounding first lets 89.6 count as 90.
  double turn = std::fmod(std::nearbyint(*degrees), 180.0);
  if (turn < 0) turn += 180.0;
  return turn == 90.0;
}

// Doesn't depend on which side is the longer, so an upright video is judged like a wide one.
// Callers pass sides within the range of int, whose product fits a long long.
bool over_size_cap(long long w, long long h) { return w * h > CAP_PIXELS || std::max(w, h) > CAP_SIDE; }

[[noreturn]] void size_cap(long long w, long long h) {
  throw LimitError("Videos up to 3840×2160 are supported. This one is " + std::to_string(w) + "×" +
                   std::to_string(h) + ".");
}

std::vector<std::string> ffprobe_with(const std::string& src, const std::string& ext,
                                      std::initializer_list<const char*> tail) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  for (std::string& option : input_options(src, ext)) argv.push_back(std::move(option));
  argv.insert(argv.end(), tail.begin(), tail.end());
  return argv;
}

// Parses without exceptions; text that isn't JSON gives no value.
std::optional<Json> json_of(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The stream sizes without the decoders' pixel cap. A decoder refuses a stream
// over the cap as soon as it opens, and ffprobe then reports it as 0 × 0 or
// fails outright, which would read as a tiny or a broken file; the engine's own
// size cap decides instead. Every other input option stays.
std::optional<Json> uncapped_sizes(const std::string& src, const std::string& ext) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  const std::vector<std::string> input = input_options(src, ext);
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Drops the option together with its value: the inner step passes the flag and the loop's own
    // step passes the number.
    if (input[i] == "-max_pixels") {
      ++i;
      continue;
    }
    argv.push_back(input[i]);
  }
  for (const char* option : {"-show_streams", "-of", "json"}) argv.push_back(option);
  // A failure here isn't an error of its own. The callers fall back on what they already know.
  try {
    return json_of(run(argv));
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

// Zero is let through, since callers have their own lower limit. The upper bound keeps width ×
// height within a long long.
std::optional<std::pair<long long, long long>> size_of(const Json& stream) {
  const auto w = integer_of(member(stream, "width")), h = integer_of(member(stream, "height"));
  if (!w || !h || *w < 0 || *h < 0 || *w > INT_MAX || *h > INT_MAX) return std::nullopt;
  return std::make_pair(*w, *h);
}

// Width and height of the stream with that index in a description.
std::optional<std::pair<long long, long long>> size_of_index(const Json& description, long long index) {
  // Matches the stream's own "index" field and not its place in the array.
  for (const Json& stream : streams_of(description)) {
    const std::optional<long long> i = integer_of(member(stream, "index"));
    if (i && *i == index) return size_of(stream);
  }
  return std::nullopt;
}

bool listed_codec(const Json& stream) {
  const Json* codec = member(stream, "codec_name");
  if (!codec || !codec->is_string()) return false;
  for (std::string_view name : VIDEO_CODECS)
    if (codec->get_ref<const std::string&>() == name) return true;
  return false;
}

// When the pinned description fails, a stream over the size cap is the likely
// cause: report the cap with the real size, else the unreadable file.
[[noreturn]] void describe_failed(const std::string& src, const std::string& ext) {
  // Names the cap just for a stream that probe() would have refused for its size: a listed codec,
  // both sides at least 2, and the sides swapped after a quarter turn so that the message shows
  // the size as displayed. Whatever else went wrong ends in the general message.
  if (const std::optional<Json> sizes = uncapped_sizes(src, ext)) {
    if (const Json* stream = video_stream(streams_of(*sizes))) {
      if (const auto size = size_of(*stream); size && listed_codec(*stream)) {
        auto [dw, dh] = *size;
        if (quarter_turn(*stream)) std::swap(dw, dh);
        if (std::min(dw, dh) >= 2 && over_size_cap(dw, dh)) size_cap(dw, dh);
      }
    }
  }
  throw LimitError(kUnreadable);
}

// Packets of the stream divided by its frame rate, when the stream and the
// container state no usable duration.
std::optional<double> counted_seconds(const std::string& src, const std::string& ext, int index, Rational fps) {
  const std::string stream = std::to_string(index);
  // The empty tail is filled in below, because ffprobe_with takes string literals and the stream
  // number is a text made at run time.
  std::vector<std::string> argv = ffprobe_with(src, ext, {});
  for (const std::string& option :
       {std::string("-select_streams"), stream, std::string("-count_packets"), std::string("-show_entries"),
        std::string("stream=nb_read_packets"), std::string("-of"), std::string("json")})
    argv.push_back(option);
  std::optional<Json> counted;
  try {
    counted = json_of(run(argv));
  } catch (const ValueError&) {
    return std::nullopt;
  }
  if (!counted) return std::nullopt;
  const Json* streams = member(*counted, "streams");
  if (!streams || !streams->is_array() || streams->empty()) return std::nullopt;
  // -select_streams leaves a single stream in the answer, so the first entry is the one asked for.
  const std::optional<long long> packets = integer_of(member((*streams)[0], "nb_read_packets"));
  if (!packets || *packets <= 0) return std::nullopt;
  // 250 packets at 30000/1001 fps give 250 × 1001 / 30000 = 8.34 s. The product is formed in 128
  // bits, as two 64-bit factors could overflow.
  return seconds_of({ratio_to_double(__int128(*packets) * fps.den, fps.num)});
}

}  // namespace

// The order of the checks decides which message a file with several problems gets: codec, then
// size, frame rate and length. The sound track and HDR are looked up last, and neither has a cap
// to exceed.
VideoInfo probe(const std::string& src, const std::string& ext) {
  std::optional<Json> description;
  try {
    description = json_of(run(ffprobe_with(src, ext, {"-show_streams", "-show_format", "-of", "json"})));
  } catch (const ValueError&) {
    // Doesn't return. Past this block the description can still be empty, when ffprobe succeeded
    // but its output didn't parse.
    describe_failed(src, ext);
  }
  if (!description || !description->is_object()) throw LimitError(kUnreadable);

  const Json* chosen = video_stream(streams_of(*description));
  if (!chosen) throw LimitError("This file has no video track.");
  const Json& stream = *chosen;

  VideoInfo info;
  // Read before the codec check, so a stream without these fields ends as unreadable and not as an
  // unsupported codec.
  long long width = int_field(stream, "width");
  long long height = int_field(stream, "height");
  info.index = int_field(stream, "index");

  if (!listed_codec(stream)) throw LimitError("This video codec isn't supported.");

  // If the second look finds no size either, the zero stays and the minimum check below refuses
  // the file.
  if (width == 0 || height == 0) {
    if (const std::optional<Json> sizes = uncapped_sizes(src, ext))
      if (const auto size = size_of_index(*sizes, info.index)) std::tie(width, height) = *size;
  }
  // Comes before the limits, so the caps, the message and the stored size all refer to the upright
  // picture.
  if (quarter_turn(stream)) std::swap(width, height);
  if (std::min(width, height) < 2) throw LimitError("This video is too small.");
  if (over_size_cap(width, height)) size_cap(width, height);
  info.width = int(width);
  info.height = int(height);

  // The average rate comes first; the other field is a fallback for when it is missing, zero or
  // unreadable.
  std::optional<Rational> fps = rate_of(member(stream, "avg_frame_rate"));
  if (!fps) fps = rate_of(member(stream, "r_frame_rate"));
  if (!fps) throw LimitError("This video has no readable frame rate.");
  // Compared as integers, so a rate exactly at the cap passes without any rounding.
  if (fps->num > std::int64_t(CAP_FPS) * fps->den) {
    // Rounded up, so that a rate just over the cap isn't reported as the cap itself: 121/2 reads
    // as 61, not 60.
    const std::int64_t rounded_up = fps->num / fps->den + (fps->num % fps->den != 0);
    throw LimitError("Videos up to " + std::to_string(CAP_FPS) + " fps are supported. This one is " +
                     std::to_string(rounded_up) + ".");
  }
  info.fps = *fps;

  // Stands in for a missing container description, so that the duration lookup below finds nothing
  // and needs no check for null.
  static const Json empty = Json::object();
  const Json* format = member(*description, "format");
  if (!format || !format->is_object()) format = &empty;
  std::optional<double> seconds =
      seconds_of({float_of(member(stream, "duration")), float_of(member(*format, "duration"))});
  // Left for last because it starts ffprobe again and has it count the stream's packets.
  if (!seconds) seconds = counted_seconds(src, ext, info.index, info.fps);
  if (!seconds) throw LimitError("This video has no readable length.");
  if (*seconds > CAP_SECONDS)
    throw LimitError("Videos up to " + mmss(CAP_SECONDS) + " are supported. This one is " + mmss(*seconds) + ".");
  info.seconds = *seconds;

  // Takes the first audio stream that has an index and stops. Without one, audio_index keeps its
  // default.
  for (const Json& s : streams_of(*description)) {
    const Json* type = member(s, "codec_type");
    const Json* index = member(s, "index");
    if (!type || *type != "audio" || !index) continue;
    const std::optional<long long> n = integer_of(index);
    if (!n || *n < INT_MIN || *n > INT_MAX) unreadable_stream();
    info.audio_index = int(*n);
    break;
  }

  // The transfer function alone decides; bit depth and colour primaries play no part.
  const Json* transfer = member(stream, "color_transfer");
  if (transfer && transfer->is_string())
    for (std::string_view name : HDR_TRC) info.hdr = info.hdr || transfer->get_ref<const std::string&>() == name;
  return info;
}

}  // namespace larkvane::video_shield
