#pragma once
// What the page may ask the system to open.

#include <filesystem>
#include <optional>
#include <string>

namespace larkvane::shell {

// HTTP, HTTPS, mailto and tel addresses only (scheme compared without case).
bool url_allowed(const std::string& url);

// A path to hand to the system's program for its type.
struct PathToOpen {
  std::filesystem::path path;  // resolved
  std::string type;            // "inode/directory", or the content type its bytes show
};

// The path when it is an existing folder, or a picture, a sound or a video by
// its content (whatever its name says), inside the Documents or home folder (at
// folder boundaries, links resolved). Anything else could be a program or an
// installer to a desktop: `error` receives the refusal text.
std::optional<PathToOpen> path_to_open(const std::string& path, const std::filesystem::path& documents,
                                       const std::filesystem::path& home, std::string& error);

}  // namespace larkvane::shell
