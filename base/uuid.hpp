#pragma once
// Job ids: UUID texts in lower case.

#include <string_view>

namespace larkvane {

// 36 bytes: "-" at 8, 13, 18 and 23, 0-9 or a-f everywhere else (any version).
bool lowercase_uuid(std::string_view text);

// A lowercase UUID of version 4, "4" at 14 and one of "89ab" at 19 as well:
// [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}.
bool lowercase_uuid4(std::string_view text);

}  // namespace larkvane
