/*
 * Works out the program's resource, cache and data folders without creating them; an empty
 * resource path stands for "none found" and makes the engine and add-on lookups fall back.
 */
#include "shell/app_paths.hpp"

#include <glib.h>

#include <cstdlib>
#include <optional>
#include <system_error>

#include "shell/shell_app.hpp"

namespace larkvane::shell {
namespace fs = std::filesystem;

fs::path resource_dir(const std::string& program) {
  std::error_code ec;
  // An empty variable counts as unset, while a non-empty one is returned without checking that the
  // folder exists.
  if (const char* env = std::getenv("LARKVANE_RESOURCES"); env && *env) return env;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  // The name the program was started with serves only when the /proc link cannot be resolved.
  if (ec) exe = fs::absolute(program, ec);
  fs::path beside = exe.parent_path() / "resources";
  if (fs::is_directory(beside, ec)) return beside;
  return {};
}

desktop::Engine engine_in(const fs::path& resources) {
  return desktop::Engine::locate(resources.empty() ? std::nullopt : std::optional<fs::path>(resources));
}

fs::path addon_dir_in(const fs::path& resources) { return resources.empty() ? fs::path("addon") : resources / "addon"; }

fs::path app_cache_dir() { return fs::path(g_get_user_cache_dir()) / APP_ID; }
fs::path app_data_dir() { return fs::path(g_get_user_data_dir()) / APP_ID; }

}  // namespace larkvane::shell
