#include "cli/text.hpp"

#include <cstdio>

#include "base/utf8.hpp"

namespace larkvane::cli {
namespace {

void append_hex(std::string& out, const char* prefix, unsigned value, int digits) {
  // The longest use is a two-character prefix, eight digits and the closing zero, 11 bytes in all.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

}  // namespace

std::vector<CodePoint> decode_utf8(std::string_view text) {
  std::vector<CodePoint> points;
  // A code point takes at least one byte, so the byte count is enough room.
  points.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t size = utf8_sequence(text, i, cp);
    if (size == 0) {
      // A byte that starts no valid sequence maps to a lone surrogate: 0xFF becomes 0xDCFF.
      // Stepping one byte keeps the loop moving.
      cp = 0xDC00 + static_cast<unsigned char>(text[i]);
      size = 1;
    }
    points.push_back({cp, i, size});
    i += size;
  }
  return points;
}

bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string strip(std::string_view text) {
  const auto points = decode_utf8(text);
  std::size_t first = 0, last = points.size();
  while (first < last && is_space(points[first].value)) ++first;
  while (last > first && is_space(points[last - 1].value)) --last;
  if (first == last) return {};
  // Cut by byte offsets from the original text, so undecodable bytes inside it come through
  // unchanged.
  const std::size_t begin = points[first].offset;
  const std::size_t end = points[last - 1].offset + points[last - 1].size;
  return std::string(text.substr(begin, end - begin));
}

std::string quote_repr(std::string_view text) {
  const auto points = decode_utf8(text);
  bool single = false, dbl = false;
  for (const auto& p : points) {
    single = single || p.value == U'\'';
    dbl = dbl || p.value == U'"';
  }
  // Double quotes are chosen only when the text has a single quote and no double one; with both,
  // the single quotes inside are escaped.
  const char quote = (single && !dbl) ? '"' : '\'';
  std::string out(1, quote);
  for (const auto& p : points) {
    const char32_t cp = p.value;
    if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == U'\t') {
      out += "\\t";
    } else if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if (is_printable(cp)) {
      append_utf8(out, cp);
    } else if (cp < 0x100) {
      // The escape widens with the value, to two, four or eight digits: 0x1B is written as \x1b.
      append_hex(out, "\\x", cp, 2);
    } else if (cp < 0x10000) {
      append_hex(out, "\\u", cp, 4);
    } else {
      append_hex(out, "\\U", cp, 8);
    }
  }
  out += quote;
  return out;
}

}  // namespace larkvane::cli
