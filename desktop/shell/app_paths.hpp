#pragma once
// Where the program finds its own files and keeps the user's: the resource
// folder with the engine and the add-on data, and the per-user cache and data
// folders named by the application identifier.

#include <filesystem>
#include <string>

#include "core/engine.hpp"

namespace larkvane::shell {

// The program's resource folder: LARKVANE_RESOURCES when set, else the
// "resources" folder beside the program; empty when neither exists.
std::filesystem::path resource_dir(const std::string& program);

// The engine in the resource folder; with none, the relative "engine".
desktop::Engine engine_in(const std::filesystem::path& resources);
// The add-on data files' folder in the resource folder; with none, the relative "addon".
std::filesystem::path addon_dir_in(const std::filesystem::path& resources);

std::filesystem::path app_cache_dir();
std::filesystem::path app_data_dir();

}  // namespace larkvane::shell
