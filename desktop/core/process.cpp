/*
 * Runs one child process to its end and turns its standard output into JSON objects. The child's
 * group goes to on_spawn before any output is read, so a caller can already stop the child from
 * on_line. Each chunk then passes through hand_on_lines, and `pending` carries an unfinished line
 * over to the next chunk.
 */
#include "core/process.hpp"

#include <string_view>
#include <system_error>

#include "core/failure.hpp"

namespace larkvane::desktop {
namespace {

// Chunks may break anywhere: after `{"a"` and then `:1}` with a newline, the first call just
// stores its bytes and the second delivers the object. Lines that object_line refuses are dropped.
void hand_on_lines(std::string& pending, std::string_view chunk, const std::function<void(const Json&)>& on_line) {
  pending.append(chunk);
  std::size_t start = 0;
  for (;;) {
    const auto end = pending.find('\n', start);
    if (end == std::string::npos) break;
    if (auto object = object_line(std::string_view(pending).substr(start, end - start))) on_line(*object);
    start = end + 1;
  }
  pending.erase(0, start);
}

}  // namespace

RunResult run_json_lines(const std::string& what, const Command& command,
                         const std::function<void(const GroupRef&)>& on_spawn,
                         const std::function<void(const Json&)>& on_line) {
  std::vector<std::string> argv{command.program.string()};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  ChildOptions options;
  options.in = Stdio::Null;
  options.out = Stdio::Pipe;
  options.err = Stdio::Pipe;
  if (command.cwd) options.cwd = *command.cwd;
  options.search_path = false;
  options.env = command.env;
  options.own_group = true;
  std::optional<ChildProcess> child;
  try {
    child.emplace(argv, options);
  } catch (const std::system_error& failure) {
    return {std::nullopt, "could not start the " + what + ": " + system_text(failure.code().value())};
  }

  on_spawn(child->group());
  std::string pending;
  read_output(
      *child, [&](std::string_view chunk) { hand_on_lines(pending, chunk, on_line); }, nullptr);
  // The last line may end without a newline and would otherwise be lost.
  if (!pending.empty()) {
    if (auto object = object_line(pending)) on_line(*object);
  }
  const ExitStatus status = child->wait();
  if (status.wait_error != 0) return {std::nullopt, what + ": " + system_text(status.wait_error)};
  return {status, {}};
}

}  // namespace larkvane::desktop
