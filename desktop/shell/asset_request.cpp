/*
 * Turns request text into values that file-serving code can act on, without touching the file
 * system or keeping state. The two path functions strip their own prefix, run the remainder
 * through percent_decode once and add a leading slash if it lacks one; they give nothing for an
 * empty result. range_reply builds on parse_range and turns its answer into a status, a
 * Content-Range text and an offset with a length. Dot components such as ".." pass through
 * unchanged, so a returned path still has to be checked by the caller.
 */
#include "shell/asset_request.hpp"

#include <cctype>
#include <charconv>

namespace larkvane::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_number(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  // The cast matters: isdigit is undefined for a negative char, which a byte above 127 can be.
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // from_chars reports overflow through ec: 18446744073709551615 is accepted, one more is refused.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<std::string> percent_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must exist: "%2F" has size 3 and passes at i = 0 (2 < 3), "%2" has size 2 and
      // is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a slash. Its digits are then skipped, so the output is never
      // decoded again: "%252F" becomes "%2F".
      c = char(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so a raw NUL and "%00" are refused alike; a C file call would end the
    // path there.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> asset_path_from_uri(const std::string& uri) {
  std::string rest;
  bool matched = false;
  for (const char* prefix : {"asset://localhost/", "http://asset.localhost/"}) {
    std::string p = prefix;
    if (uri.compare(0, p.size(), p) == 0) {
      rest = uri.substr(p.size());
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;
  // Query and fragment are not part of the path.
  if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);
  // The interface encodes the whole absolute path as one component
  // ("%2Fhome%2F..."); a plain "/home/..." after the host works too.
  auto decoded = percent_decode(rest);
  if (!decoded || decoded->empty()) return std::nullopt;
  if ((*decoded)[0] != '/') decoded->insert(decoded->begin(), '/');
  return decoded;
}

std::optional<LoopbackTarget> loopback_target(const std::string& raw_path, const std::string& token) {
  const std::string prefix = "/" + token + "/";
  // With an empty token the prefix would be "//", which any path starting with two slashes would
  // match.
  if (token.empty() || raw_path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string rest = raw_path.substr(prefix.size());
  const std::string embedded = "embedded/";
  LoopbackTarget target;
  std::optional<std::string> path;
  // Compared before decoding: "embedded%2Fa" is therefore a File with the path "/embedded/a".
  if (rest.compare(0, embedded.size(), embedded) == 0) {
    target.kind = LoopbackTarget::Kind::Embedded;
    path = percent_decode(rest.substr(embedded.size()));
  } else {
    path = percent_decode(rest);
  }
  if (!path || path->empty()) return std::nullopt;
  if ((*path)[0] != '/') path->insert(path->begin(), '/');
  target.path = std::move(*path);
  return target;
}

RangeAnswer parse_range(const std::string& header, std::uint64_t size) {
  RangeAnswer whole;
  const std::string unit = "bytes=";
  if (header.compare(0, unit.size(), unit) != 0) return whole;
  std::string spec = header.substr(unit.size());
  if (spec.find(',') != std::string::npos) return whole;
  auto dash = spec.find('-');
  if (dash == std::string::npos) return whole;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {
    // A suffix: the last b bytes.
    std::uint64_t count = 0;
    if (!parse_number(b, count)) return whole;
    if (count == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
    // The last 100 of 1000 bytes start at 900; asking for 5000 starts at 0 instead of wrapping
    // below zero.
    first = count >= size ? 0 : size - count;
    last = size - 1;
  } else {
    if (!parse_number(a, first)) return whole;
    if (b.empty()) {
      last = size == 0 ? 0 : size - 1;
    } else {
      // The order is checked before clipping. For 1000 bytes, "2000-3000" is well formed and ends
      // as Unsatisfiable, while "5-2" gets the whole file.
      if (!parse_number(b, last) || last < first) return whole;
      if (size > 0 && last >= size) last = size - 1;
    }
    if (first >= size) return {RangeKind::Unsatisfiable, {}};
  }
  // Here first <= last < size holds, so length() is at least 1.
  return {RangeKind::Partial, {first, last}};
}

RangeReply range_reply(const std::string& header, std::uint64_t size) {
  const RangeAnswer range = parse_range(header, size);
  const std::string total = std::to_string(size);
  switch (range.kind) {
    case RangeKind::Unsatisfiable:
      return {416, "Range Not Satisfiable", "bytes */" + total, 0, 0};
    case RangeKind::Partial:
      return {206, "Partial Content",
              "bytes " + std::to_string(range.range.first) + "-" + std::to_string(range.range.last) + "/" + total,
              range.range.first, range.range.length()};
    case RangeKind::Whole:
      break;
  }
  return {200, "OK", "", 0, size};
}

}  // namespace larkvane::shell
