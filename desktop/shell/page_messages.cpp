/*
 * Turns the page's JSON calls into PageCall values and writes the JSON that goes back. A posted
 * number passes page_call_id first, then read_page_call sorts the text into a kind, so malformed
 * input becomes an Unknown or TooLarge call instead of a parse exception. The writers hold no
 * state and build each envelope as text around values serialised by compact.
 */
#include "shell/page_messages.hpp"

#include <filesystem>
#include <system_error>

namespace larkvane::shell {
namespace {

std::string text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The range test comes first because casting a double that long cannot hold is undefined; written
// with a negation, it also turns away NaN. The round trip then drops fractions: 4.5 becomes 4, and
// 4.0 differs from 4.5.
std::optional<long> page_call_id(double id) {
  constexpr double exact = 9007199254740992.0;  // 2^53
  if (!(id >= -exact && id <= exact) || id != static_cast<double>(static_cast<long>(id))) return std::nullopt;
  return static_cast<long>(id);
}

PageCall read_page_call(long id, std::string_view text) {
  PageCall call;
  call.id = id;
  if (text.size() > MAX_CALL_TEXT) {
    call.kind = PageCall::Kind::TooLarge;
    return call;
  }
  // With exceptions off, a syntax error gives a discarded value, which is no object, so the call
  // keeps its Unknown kind and empty arguments.
  Json message = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!message.is_object()) return call;
  const std::string kind = text_member(message, "kind");
  if (kind == "invoke") {
    call.kind = PageCall::Kind::Invoke;
    call.name = text_member(message, "command");
  } else if (kind == "shell") {
    call.kind = PageCall::Kind::Shell;
    call.name = text_member(message, "op");
  }
  if (const auto args = message.find("args"); args != message.end() && args->is_object())
    call.args = std::move(*args);
  return call;
}

// The envelopes are written by hand around the one serialisation of the value
// they carry; their own keys are listed here in byte order.
std::string answer_message(long id, const Answer& answer) {
  const std::string number = std::to_string(id);
  if (answer.ok)
    return "{\"id\":" + number + ",\"kind\":\"answer\",\"ok\":true,\"value\":" + desktop::compact(answer.value) + "}";
  return "{\"error\":" + desktop::compact(answer.error) + ",\"id\":" + number + ",\"kind\":\"answer\",\"ok\":false}";
}

std::string channel_message(long channel, const Json& message) {
  return "{\"channel\":" + std::to_string(channel) + ",\"kind\":\"channel\",\"message\":" + desktop::compact(message) +
         "}";
}

std::string drag_message(bool over) { return over ? R"({"kind":"drag","over":true})" : R"({"kind":"drag","over":false})"; }

std::string drop_message(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const auto& path : paths) {
    std::error_code ec;
    // The error_code form does not throw: a path that is missing or cannot be examined counts as
    // no folder. Symbolic links are followed, so a link to a folder is one.
    if (std::filesystem::is_directory(path, ec)) folders.push_back(path);
  }
  return "{\"folders\":" + desktop::compact(folders) + ",\"kind\":\"drop\",\"paths\":" + desktop::compact(paths) + "}";
}

}  // namespace larkvane::shell
