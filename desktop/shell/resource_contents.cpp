/*
 * Maps the resource folder to the engine and add-on locations, with an empty path meaning that
 * there is no such folder.
 */
#include "shell/resource_contents.hpp"

#include <optional>

namespace larkvane::shell {
namespace fs = std::filesystem;

desktop::Engine engine_in(const fs::path& resources) {
  return desktop::Engine::locate(resources.empty() ? std::nullopt : std::optional<fs::path>(resources));
}

fs::path addon_dir_in(const fs::path& resources) { return resources.empty() ? fs::path("addon") : resources / "addon"; }

}  // namespace larkvane::shell
