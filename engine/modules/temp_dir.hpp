#pragma once
// Private temporary folders: owner-only, made in the folder named by TMPDIR,
// TEMP or TMP (the first that is set), else /tmp, and removed with their
// contents when the TempDir goes out of scope, also on failure.

#include <filesystem>
#include <string>

namespace larkvane {

std::filesystem::path system_temp_dir();

class TempDir {
 public:
  // A new folder named `prefix` followed by random characters.
  explicit TempDir(const std::string& prefix = "lv-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now; throws OsError when it cannot be removed.
  void remove();

 private:
  std::filesystem::path path_;
};

}  // namespace larkvane
