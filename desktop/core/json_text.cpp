/*
 * Independent, stateless helpers that write, parse and describe JSON values through nlohmann::json
 * and std::to_chars.
 */
#include "core/json_text.hpp"

#include <charconv>

namespace larkvane::desktop {

// Invalid UTF-8 inside a string is written as U+FFFD; the default strict handler would throw
// instead.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<Json> object_line(std::string_view line) {
  // The final false turns exceptions off, so malformed text yields a discarded value.
  Json value = Json::parse(line.begin(), line.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

const char* json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Signed, unsigned and floating-point values all land here.
    default:
      return "number";
  }
}

std::string shortest(double value) {
  // Ample: the longest results, such as -2.2250738585072014e-308, take 24 characters.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace larkvane::desktop
