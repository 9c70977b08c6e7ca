#include "shell/asset_scope.hpp"

#include <system_error>

namespace larkvane::shell {
namespace fs = std::filesystem;

namespace {

// The canonical form of a path that exists; for one that does not (a cache
// folder not made yet) the weakly canonical form, so it still matches later.
fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::path() : resolved;
}

}  // namespace

bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // A trailing separator gives an empty last component; it matches anything.
    if (o->empty() && std::next(o) == outer.end()) return true;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

void AssetScope::add(const fs::path& path, Entry::Kind kind) {
  fs::path resolved = resolve(path);
  if (resolved.empty()) return;
  std::lock_guard lock(mutex_);
  entries_.push_back({std::move(resolved), kind});
}

void AssetScope::allow_tree(const fs::path& root) { add(root, Entry::Tree); }
void AssetScope::allow_file(const fs::path& file) { add(file, Entry::File); }
void AssetScope::allow_folder(const fs::path& folder, bool recursive) {
  add(folder, recursive ? Entry::Tree : Entry::Folder);
}

void AssetScope::allow_path(const fs::path& path) {
  std::error_code ec;
  add(path, fs::is_regular_file(path, ec) ? Entry::File : Entry::Folder);
}

bool AssetScope::contains(const fs::path& resolved) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    switch (entry.kind) {
      case Entry::File:
        if (resolved == entry.path) return true;
        break;
      case Entry::Folder:
        if (resolved.parent_path() == entry.path) return true;
        break;
      case Entry::Tree:
        if (within(resolved, entry.path)) return true;
        break;
    }
  }
  return false;
}

std::optional<OpenFile> AssetScope::open(const fs::path& path) const {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  // A file outside is never opened at all.
  if (ec || !contains(resolved)) return std::nullopt;
  std::optional<OpenFile> file = open_regular_file(resolved);
  if (!file || !contains(file->path())) return std::nullopt;
  return file;
}

}  // namespace larkvane::shell
