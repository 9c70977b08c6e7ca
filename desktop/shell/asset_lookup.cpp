/*
 * Finds embedded files by request path, trying several spellings of it, and derives a content type
 * from a path's extension.
 */
#include <algorithm>
#include <cstring>

#include "shell/embedded_assets.hpp"

namespace larkvane::shell {
namespace {

const EmbeddedAsset* lookup(const std::string& path) {
  const auto& table = embedded_assets();
  // The binary search relies on the table being sorted by strcmp order; an entry out of place
  // could be missed.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, const std::string& p) { return std::strcmp(a.path, p.c_str()) < 0; });
  if (it != table.end() && path == it->path) return &*it;
  return nullptr;
}

}  // namespace

std::optional<FoundAsset> find_asset(const std::string& path) {
  std::string folder = path;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  // The first match wins: "/docs/" tries "/docs/", "/docs/.html", "/docs/index.html", then
  // "/index.html". That last fallback means nothing is returned only when the table lacks
  // "/index.html" too. The matched candidate is returned with the data, so its extension may
  // differ from the request's.
  for (const std::string& candidate : {path, path + ".html", folder + "/index.html", std::string("/index.html")}) {
    if (const EmbeddedAsset* asset = lookup(candidate))
      return FoundAsset{candidate, std::string_view(asset->begin, std::size_t(asset->end - asset->begin))};
  }
  return std::nullopt;
}

std::string content_type_for(const std::string& path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html"}, {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"}, {".gif", "image/gif"},
      {".ico", "image/x-icon"}, {".mp4", "video/mp4"}, {".mkv", "video/x-matroska"}, {".mov", "video/quicktime"},
      {".webm", "video/webm"}, {".wav", "audio/wav"}, {".mp3", "audio/mpeg"}, {".flac", "audio/flac"},
      {".ogg", "audio/ogg"}, {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".txt", "text/plain"},
  };
  auto dot = path.rfind('.');
  if (dot != std::string::npos) {
    // Taken from the last dot anywhere in the path, so "/v1.2/file" yields ".2/file" and ends as
    // the default type, while ".PNG" is lowered and matches ".png".
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& [suffix, type] : types)
      if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace larkvane::shell
