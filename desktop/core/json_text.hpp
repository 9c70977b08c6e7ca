#pragma once
// JSON as the backend holds and writes it. Json's objects are ordered maps keyed
// by byte order, so every object leaves the backend with sorted keys; compact()
// writes it without blanks, UTF-8 as is, numbers as parsed.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace larkvane::desktop {

using Json = nlohmann::json;

std::string compact(const Json& value);

// The line as one JSON object (whitespace around it allowed), or none for an
// empty line, a value that is not an object, malformed text or invalid UTF-8.
std::optional<Json> object_line(std::string_view line);

// The kind of a value in argument errors: "string", "number", "sequence", "map", ...
const char* json_kind(const Json& value);

// The shortest decimal text that reads back as the same double (0.05 -> "0.05").
std::string shortest(double value);

}  // namespace larkvane::desktop
