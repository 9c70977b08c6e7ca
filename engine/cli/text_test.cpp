/*
 * Runs quote_repr and strip over tables of byte strings and compares the exact results. Non-ASCII
 * input is spelled as hexadecimal bytes, so a row can also hold bytes that are not valid UTF-8.
 */
#include "cli/text.hpp"

#include <gtest/gtest.h>

namespace larkvane::cli {
namespace {

TEST(QuoteRepr, QuotesAndEscapesAsPythonRepr) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"abc", "'abc'"},
      {"", "''"},
      {"a'b", "\"a'b\""},
      {"a\"b", "'a\"b'"},
      {"a'b\"c", "'a\\'b\"c'"},
      {"\\x\t\n\r\x01\x7f", "'\\\\x\\t\\n\\r\\x01\\x7f'"},
      {"\xc2\xa0\xc3\xa9", "'\\xa0\xc3\xa9'"},                  // NBSP escaped, é kept
      {"\xe2\x80\x8b", "'\\u200b'"},                              // zero-width space (format)
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},                 // emoji kept
      {"\xf3\xa0\x80\x81", "'\\U000e0001'"},                      // language tag (format)
      {"\xef\xbf\xbf", "'\\uffff'"},                              // noncharacter
      {"\xff", "'\\udcff'"},                                      // a byte that is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(quote_repr(c.text), c.quoted) << ::testing::PrintToString(c.text);
}

// White space inside the text stays, as in "x y", and the invalid byte 0xFF must come back as that
// same byte.
TEST(Strip, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string text;
    std::string stripped;
  } cases[] = {
      {"  cat  ", "cat"},
      {" \t\n\v\f\r\x1c\x1d\x1e\x1f", ""},
      {"\xc2\x85\xc2\xa0x y\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a", "x y"},
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80-dog\xe3\x80\x80", "-dog"},
      {"\xe2\x80\x8bzero\xe2\x80\x8b", "\xe2\x80\x8bzero\xe2\x80\x8b"},  // U+200B is not white space
      {" \xff ", "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip(c.text), c.stripped) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace larkvane::cli
