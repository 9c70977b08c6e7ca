#pragma once
// Which local files the page may load through the asset protocol: everything
// under the app cache folder, plus the files and folders granted while the
// program runs. Every check is made on the resolved path (links and ".."
// followed) and at folder boundaries, never as a text prefix, and again on the
// opened file itself, so that a path swapped meanwhile serves nothing.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/open_file.hpp"

namespace larkvane::shell {

class AssetScope {
 public:
  // Any depth under `root`.
  void allow_tree(const std::filesystem::path& root);
  // The file itself.
  void allow_file(const std::filesystem::path& file);
  // The folder's own entries; with `recursive` every depth.
  void allow_folder(const std::filesystem::path& folder, bool recursive);
  // A dropped or probed path: a file as that file, anything else as a folder
  // without its subfolders.
  void allow_path(const std::filesystem::path& path);

  // The file when `path` names an existing regular file inside the scope, open
  // for reading; nothing otherwise. It touches the file system: never call it on
  // the main thread.
  std::optional<OpenFile> open(const std::filesystem::path& path) const;

 private:
  bool contains(const std::filesystem::path& resolved) const;

  struct Entry {
    std::filesystem::path path;  // resolved
    enum Kind { File, Folder, Tree } kind;
  };
  void add(const std::filesystem::path& path, Entry::Kind kind);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Whether `inner` lies inside `outer` (or is it), comparing whole path
// components of two normalised absolute paths.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace larkvane::shell
