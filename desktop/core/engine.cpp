#include "core/engine.hpp"

namespace larkvane::desktop {

Engine Engine::locate(const std::optional<std::filesystem::path>& resource_dir) {
  Engine engine;
  engine.dir = resource_dir ? *resource_dir / "engine" : std::filesystem::path("engine");
  engine.program = engine.dir / "larkvane-engine";
  return engine;
}

Command Engine::command(const std::vector<std::string>& request,
                        const std::optional<std::filesystem::path>& tmp) const {
  return command(request, tmp, inherited_environment());
}

Command Engine::command(const std::vector<std::string>& request, const std::optional<std::filesystem::path>& tmp,
                        Environment env) const {
  // The child starts in the engine folder, so a relative folder is made
  // absolute here, against the desktop program's own working folder.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(dir, ec);
  if (ec) folder = dir;

  Command command;
  command.program = program;
  command.args = args;
  command.args.insert(command.args.end(), request.begin(), request.end());
  command.cwd = folder;

  // A folder holding ":" cannot be one PATH entry; PATH then stays as inherited.
  const std::string entry = folder.string();
  if (entry.find(':') == std::string::npos) {
    const std::string* inherited = find_variable(env, "PATH");
    set_variable(env, "PATH", entry + ":" + (inherited ? *inherited : std::string()));
  }
  if (tmp) {
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) set_variable(env, name, tmp->string());
  }
  for (const auto& [name, value] : this->env) set_variable(env, name, value);
  command.env = std::move(env);
  return command;
}

}  // namespace larkvane::desktop
