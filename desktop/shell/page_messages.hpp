#pragma once
// The messages between the page and the shell, in the forms that the page's
// bridge (src/services/bridge.ts) posts and receives. A page message is read
// once into a PageCall; every message to the page is written once, as compact
// JSON with its keys in byte order, the values inside it straight from what the
// backend holds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "core/json_text.hpp"

namespace larkvane::shell {

using desktop::Answer;
using desktop::Json;

// The page posts every call as {"id": <integer>, "call": <text>}, the text
// being the JSON of {"kind", "command" or "op", "args"}: the shell learns the
// id, and how long the text is, before it reads the text. A longer text than
// this is refused unread, since reading it would hold up the main thread.
inline constexpr std::size_t MAX_CALL_TEXT = 4 * 1024 * 1024;

struct PageCall {
  enum class Kind { Invoke, Shell, Unknown, TooLarge };
  Kind kind = Kind::Unknown;
  long id = 0;
  std::string name;             // the command, or the shell operation
  Json args = Json::object();  // always an object
};

// The id of a posted call when it is an integer JavaScript number (exactly
// representable); none otherwise, which leaves nothing to answer.
std::optional<long> page_call_id(double id);

// The call's text, read once. A text of more than MAX_CALL_TEXT bytes is a
// TooLarge call and not parsed; one that is not an object is an Unknown call; a
// kind, command or operation that is not a text counts as an unknown one;
// arguments that are not an object as none.
PageCall read_page_call(long id, std::string_view text);

// {"id", "kind": "answer", "ok", and "value" or "error"}
std::string answer_message(long id, const Answer& answer);
// {"channel", "kind": "channel", "message"}
std::string channel_message(long channel, const Json& message);
// {"kind": "drag", "over"}
std::string drag_message(bool over);
// {"folders", "kind": "drop", "paths"}: every dropped path in order, and those
// of them that name a folder. The backend probes files only, so the page gives
// a folder a row message of its own instead of sending it to the probe, where
// one folder would fail the files dropped with it.
std::string drop_message(const std::vector<std::string>& paths);

}  // namespace larkvane::shell
