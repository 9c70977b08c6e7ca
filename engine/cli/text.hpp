#pragma once
// Text helpers of the command line: command-line arguments and event texts are
// bytes that are normally UTF-8. A byte that is not part of valid UTF-8 decodes
// to the lone surrogate U+DC00 + byte, so nothing is lost and no input can make
// decoding fail.

#include <string>
#include <string_view>
#include <vector>

namespace larkvane::cli {

struct CodePoint {
  char32_t value;
  std::size_t offset;  // first byte in the text
  std::size_t size;    // bytes taken
};

std::vector<CodePoint> decode_utf8(std::string_view text);

// Whether Unicode counts the code point as printable (the space is; other
// separators, controls, format, private-use, surrogate and unassigned code
// points are not).
bool is_printable(char32_t cp);

// Unicode white space: tab to carriage return, U+001C to U+0020, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_space(char32_t cp);

// The text without white space at either end.
std::string strip(std::string_view text);

// The text quoted for a message: between single quotes, or double quotes when it
// holds a single quote and no double quote; backslash, the quote, \t \n \r and
// characters that cannot be printed are escaped (\xhh, \uhhhh, \Uhhhhhhhh).
std::string quote_repr(std::string_view text);

}  // namespace larkvane::cli
