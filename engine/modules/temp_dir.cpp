/*
 * Picks the system's temporary folder and ties a uniquely named folder below it to an object's
 * lifetime; an empty path_ means there is nothing left to remove.
 */
#include "modules/temp_dir.hpp"

#include <cstdlib>
#include <system_error>

#include "modules/errors.hpp"

namespace larkvane {

std::filesystem::path system_temp_dir() {
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "/tmp";
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (system_temp_dir() / (prefix + "XXXXXX")).string();
  // mkdtemp creates the folder with mode 0700.
  if (!::mkdtemp(pattern.data())) throw_os_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void TempDir::remove() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) throw OsError(ec.value(), "remove temporary folder");
  // Reached only after a successful removal, so after a failure the destructor tries once more.
  path_.clear();
}

}  // namespace larkvane
