#pragma once
// What the program takes from its resource folder (resource_dir.hpp).

#include <filesystem>

#include "core/engine.hpp"

namespace larkvane::shell {

// The engine in the resource folder; with none, the relative "engine".
desktop::Engine engine_in(const std::filesystem::path& resources);
// The add-on data files' folder in it; with none, the relative "addon".
std::filesystem::path addon_dir_in(const std::filesystem::path& resources);

}  // namespace larkvane::shell
