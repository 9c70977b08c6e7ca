/*
 * Sorts out the folders among dropped paths by asking the file system about each one.
 */
#include "shell/drop_message.hpp"

#include <filesystem>
#include <system_error>

namespace larkvane::shell {

nlohmann::json drop_message(const std::vector<std::string>& paths) {
  nlohmann::json folders = nlohmann::json::array();
  for (const auto& path : paths) {
    std::error_code ec;
    // The error code keeps an unreadable path from throwing; links are followed.
    if (std::filesystem::is_directory(path, ec)) folders.push_back(path);
  }
  return {{"kind", "drop"}, {"paths", paths}, {"folders", std::move(folders)}};
}

}  // namespace larkvane::shell
