#pragma once
// UTF-8 as both programs read it: a sequence is well formed only in its
// shortest form, never a surrogate and never above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace larkvane {

// The length (1 to 4) of the well-formed sequence that starts at text[i],
// with its code point in `cp`; 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& cp);

// The text with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point up to U+10FFFF (a lone surrogate too).
void append_utf8(std::string& out, char32_t cp);

}  // namespace larkvane
