/*
 * Decides which addresses and paths may be opened. An address is judged by its scheme alone. A
 * path is resolved and tested against the two roots; a folder is then accepted, while a file is
 * opened, its location tested again on the descriptor and its type taken from its first bytes.
 */
#include "shell/opener_rules.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "shell/asset_scope.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/open_file.hpp"

namespace larkvane::shell {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The content type that the file's first bytes show, without its name.
std::string sniffed_type(const OpenFile& file) {
  unsigned char head[4096];
  const ssize_t n = ::pread(file.fd(), head, sizeof head, 0);
  // An empty file or a failed read gives an empty type, which media_type refuses.
  if (n <= 0) return "";
  gboolean uncertain = FALSE;
  const GCharRef type(g_content_type_guess(nullptr, head, gsize(n), &uncertain));
  return type ? type.get() : "";
}

// Pictures, sounds and videos, which a desktop shows or plays. An SVG is a
// document that can carry scripts.
bool media_type(const std::string& type) {
  if (type == "image/svg+xml") return false;
  return type.rfind("image/", 0) == 0 || type.rfind("audio/", 0) == 0 || type.rfind("video/", 0) == 0;
}

}  // namespace

bool url_allowed(const std::string& url) {
  std::string l = lower(url.substr(0, 8));
  return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0 || l.rfind("mailto:", 0) == 0 ||
         l.rfind("tel:", 0) == 0;
}

std::optional<PathToOpen> path_to_open(const std::string& path, const fs::path& documents, const fs::path& home,
                                       std::string& error) {
  // Set up front for all the plain refusals below. It stays set on success too, so callers must go
  // by the returned value.
  error = "path not allowed";
  std::error_code ec;
  if (path.empty() || path.find('\0') != std::string::npos || !fs::path(path).is_absolute()) return std::nullopt;
  // Resolves links and "..", so that the comparison with the roots sees the real location; it
  // fails when the path does not exist.
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) {
    error = "file not found";
    return std::nullopt;
  }
  const auto inside = [&](const fs::path& candidate) {
    for (const fs::path& root : {documents, home}) {
      if (root.empty()) continue;
      const fs::path r = fs::weakly_canonical(root, ec);
      if (!ec && within(candidate, r)) return true;
    }
    return false;
  };
  if (!inside(resolved)) return std::nullopt;
  if (fs::is_directory(resolved, ec)) return PathToOpen{resolved, "inode/directory"};
  const std::optional<OpenFile> file = open_regular_file(resolved);
  // The name may have come to mean another file since it was resolved, so the file actually opened
  // must lie inside too.
  if (!file || !inside(file->path())) return std::nullopt;
  std::string type = sniffed_type(*file);
  if (!media_type(type)) return std::nullopt;
  return PathToOpen{file->path(), std::move(type)};
}

}  // namespace larkvane::shell
