#include "shell/opener_rules.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "shell/asset_scope.hpp"

namespace larkvane::shell {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// A file that a desktop would run rather than show: anything with an execute
// bit, a desktop entry, or a script with a "#!" line.
bool would_run(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return true;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  std::string ext = lower(file.extension().string());
  for (const char* risky : {".desktop", ".sh", ".bash", ".run", ".appimage", ".bin", ".jar", ".py", ".pl", ".exe",
                            ".bat", ".cmd", ".com", ".msi", ".ps1", ".vbs", ".command", ".app"})
    if (ext == risky) return true;
  std::ifstream in(file, std::ios::binary);
  char head[2] = {0, 0};
  in.read(head, 2);
  return head[0] == '#' && head[1] == '!';
}

}  // namespace

bool url_allowed(const std::string& url) {
  std::string l = lower(url.substr(0, 8));
  return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0 || l.rfind("mailto:", 0) == 0 ||
         l.rfind("tel:", 0) == 0;
}

std::optional<fs::path> path_to_open(const std::string& path, const fs::path& documents, const fs::path& home,
                                     std::string& error) {
  std::error_code ec;
  if (path.empty() || path.find('\0') != std::string::npos || !fs::path(path).is_absolute()) {
    error = "path not allowed";
    return std::nullopt;
  }
  fs::path resolved = fs::canonical(path, ec);
  if (ec) {
    error = "file not found";
    return std::nullopt;
  }
  bool inside = false;
  for (const fs::path& root : {documents, home}) {
    if (root.empty()) continue;
    fs::path r = fs::weakly_canonical(root, ec);
    if (!ec && within(resolved, r)) inside = true;
  }
  if (!inside) {
    error = "path not allowed";
    return std::nullopt;
  }
  if (fs::is_directory(resolved, ec)) return resolved;
  if (!fs::is_regular_file(resolved, ec) || would_run(resolved)) {
    error = "path not allowed";
    return std::nullopt;
  }
  return resolved;
}

}  // namespace larkvane::shell
