#pragma once
// Where the engine program lives and how every engine request is prepared.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace larkvane::desktop {

struct Engine {
  std::filesystem::path program;  // dir / "larkvane-engine"
  std::vector<std::string> args;  // placed before every request's own arguments
  std::filesystem::path dir;      // working folder and first PATH entry of every engine child
  Environment env;                // set last in every engine child's environment

  // The engine inside the application's resource folder ("engine" relative to
  // the working folder when the shell cannot name one). Touches nothing on disk.
  static Engine locate(const std::optional<std::filesystem::path>& resource_dir);

  // One engine request: the engine folder as working folder and first on PATH;
  // TMP, TEMP and TMPDIR set to `tmp` when given.
  Command command(const std::vector<std::string>& request, const std::optional<std::filesystem::path>& tmp) const;
  Command command(const std::vector<std::string>& request, const std::optional<std::filesystem::path>& tmp,
                  Environment inherited) const;
};

}  // namespace larkvane::desktop
