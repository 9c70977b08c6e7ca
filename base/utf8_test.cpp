#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace larkvane {
namespace {

// Each byte that starts no well-formed sequence is one U+FFFD, also inside a
// sequence that breaks off.
TEST(Utf8, WellFormedSequencesOnly) {
  const std::string bad = "\xEF\xBF\xBD";
  const struct {
    std::string bytes;
    std::string lossy;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                 // U+10FFFF
      {"\xC0\xAF", bad + bad},                                   // overlong "/"
      {"\xE0\x9F\xBF", bad + bad + bad},                         // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", bad + bad + bad + bad},               // overlong U+FFFF
      {"\xED\xA0\x80", bad + bad + bad},                         // surrogate U+D800
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},               // above U+10FFFF
      {"\xE2\x82" "A", bad + bad + "A"},                         // broken off
      {"\xE2\x82", bad + bad},                                   // cut at the end
      {"\x80x\xFF", bad + "x" + bad},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(valid_utf8(c.bytes), c.lossy == c.bytes) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, CodePointsRoundTrip) {
  for (const char32_t cp : {U'\0', U'A', char32_t(0x7F), char32_t(0x80), char32_t(0x7FF), char32_t(0x800),
                            char32_t(0xFFFD), char32_t(0x10000), char32_t(0x10FFFF)}) {
    std::string text;
    append_utf8(text, cp);
    char32_t read = 0;
    EXPECT_EQ(utf8_sequence(text, 0, read), text.size()) << std::hex << std::uint32_t(cp);
    EXPECT_EQ(read, cp) << std::hex << std::uint32_t(cp);
  }
}

}  // namespace
}  // namespace larkvane
