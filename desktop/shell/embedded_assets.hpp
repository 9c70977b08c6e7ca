#pragma once
// The interface's built pages and media, compiled into the program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkvane::shell {

struct EmbeddedAsset {
  const char* path;  // "/desktop.html"
  const char* begin;
  const char* end;
};

// Sorted by path.
const std::vector<EmbeddedAsset>& embedded_assets();

struct FoundAsset {
  std::string path;  // the table's path that matched
  std::string_view bytes;
};

// Looks a request path up: the path itself, then with ".html", then as a
// folder's "index.html", then "/index.html".
std::optional<FoundAsset> find_asset(const std::string& path);

// The content type for a file name's extension.
std::string content_type_for(const std::string& path);

}  // namespace larkvane::shell
