#pragma once
// What the page may ask the system to open.

#include <filesystem>
#include <optional>
#include <string>

namespace larkvane::shell {

// HTTP, HTTPS, mailto and tel addresses only (scheme compared without case).
bool url_allowed(const std::string& url);

// The resolved path when `path` is an existing regular file or folder inside
// the Documents or home folder (at folder boundaries, links resolved) and is
// not something that would run: no executable file, script or desktop entry.
// `error` receives the refusal text otherwise.
std::optional<std::filesystem::path> path_to_open(const std::string& path, const std::filesystem::path& documents,
                                                  const std::filesystem::path& home, std::string& error);

}  // namespace larkvane::shell
