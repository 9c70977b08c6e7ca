#pragma once
// What the page asks of the file dialog (`open_dialog`): files or a folder, one
// or several, and the filters to offer.

#include <string>
#include <vector>

#include "core/json_text.hpp"

namespace larkvane::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.png", "*.PNG", ...
};

struct DialogRequest {
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

// Reads {"directory", "multiple", "filters": [{"name", "extensions": [...]}]}.
// A member that is missing or of the wrong type counts as not given; a filter
// without a list of extensions is left out, and so is an extension that is not
// a text.
DialogRequest dialog_request(const desktop::Json& args);

}  // namespace larkvane::shell
