#pragma once
// Where the program finds its resources: the engine and the add-on data files.

#include <filesystem>
#include <string>

namespace larkvane::shell {

// The program's resource folder: LARKVANE_RESOURCES when set, else the
// "resources" folder beside the program; empty when neither exists.
std::filesystem::path resource_dir(const std::string& program);

}  // namespace larkvane::shell
