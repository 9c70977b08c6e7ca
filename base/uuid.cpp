/*
 * Checks the text of a UUID byte by byte without turning it into a number; the version 4 check
 * builds on the general one.
 */
#include "base/uuid.hpp"

namespace larkvane {

bool lowercase_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool lowercase_uuid4(std::string_view text) {
  // lowercase_uuid goes first: its length test keeps the reads at 14 and 19 in range.
  return lowercase_uuid(text) && text[14] == '4' &&
         (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

}  // namespace larkvane
