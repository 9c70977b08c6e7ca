/*
 * Reads the add-on data files and works out what they and the install root say: where a bundle is
 * downloaded from, where model files lie, what is installed and what a removal may delete. Text
 * from the JSON is checked before it becomes part of a path or URL. The lookups take missing or
 * odd fields as "none" where they can, while bundle_source throws, since an install cannot go on
 * without its answer. The running installer's group sits behind a mutex because kill() may come
 * from another thread.
 */
#include "core/addon.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/utf8.hpp"
#include "core/failure.hpp"

namespace larkvane::desktop {

namespace fs = std::filesystem;

Json Addon::read(const std::string& file) const {
  std::ifstream in(dir_ / file, std::ios::binary);
  if (!in) fail_os("could not read " + file, errno);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail_os("could not read " + file, errno);
  // Checked before parsing, so that bad bytes get this text and not the parser's message.
  if (!valid_utf8(text)) throw Failure("could not read " + file + ": stream did not contain valid UTF-8");
  try {
    return Json::parse(text);
  } catch (const Json::exception& failure) {
    throw Failure(file + ": " + failure.what());
  }
}

void Addon::store_installer(GroupRef group) {
  // Declared before the lock and so destroyed after it: whatever letting go of the old group does
  // happens with the mutex free.
  GroupRef replaced;
  std::lock_guard lock(mutex_);
  replaced = std::exchange(installer_, std::move(group));
}

GroupRef Addon::take_installer() {
  std::lock_guard lock(mutex_);
  // Leaves the slot empty, so a later kill() finds nothing to act on.
  return std::exchange(installer_, nullptr);
}

void Addon::kill() {
  std::lock_guard lock(mutex_);
  if (installer_) installer_->kill();
}

std::optional<fs::path> default_addon_root() { return std::nullopt; }

bool valid_method(const std::string& id) {
  // The id becomes a folder name below v/ and r/, so no dot or slash may pass. The size test also
  // guards id[0].
  if (id.size() < 2 || id.size() > 32 || id[0] < 'a' || id[0] > 'z') return false;
  for (const char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::optional<std::string> base_url(const Json& lock) {
  if (!lock.is_object()) return std::nullopt;
  const auto it = lock.find("baseUrl");
  if (it == lock.end() || !it->is_string()) return std::nullopt;
  std::string url = it->get<std::string>();
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.size() <= 8 || url.compare(0, 8, "https://") != 0) return std::nullopt;
  for (const char c : url) {
    // Unsigned, because a UTF-8 byte such as 0xC3 would be negative in a signed char and count as
    // a control character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte == ' ' || byte == '"') return std::nullopt;
  }
  return url;
}

namespace {

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool name_part(const std::string& part) {
  // "." and ".." consist of allowed characters, so they need a refusal of their own; otherwise a
  // path could climb out of m/.
  if (part.empty() || part == "." || part == "..") return false;
  for (const char c : part)
    if (!name_char(c)) return false;
  return true;
}

bool valid_bundle(const Json& value) {
  if (!value.is_string()) return false;
  const std::string name = value.get<std::string>();
  // With "/" refused below, the name stays a single segment of the URL. ".zip" alone has 4 bytes
  // and passes.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".zip") != 0) return false;
  for (const char c : name)
    if (!name_char(c)) return false;
  return true;
}

bool valid_sha256(const Json& value) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool lists_text(const Json& entry, const std::string& id) {
  const auto methods = entry.find("methods");
  if (methods == entry.end() || !methods->is_array()) return false;
  for (const auto& item : *methods)
    if (item.is_string() && item == id) return true;
  return false;
}

}  // namespace

std::pair<std::string, std::string> bundle_source(const Json& lock, const std::string& method) {
  const auto base = base_url(lock);
  if (!base) throw Failure("The GPU methods are not published yet.");
  const auto methods = lock.find("methods");
  if (methods == lock.end() || !methods->is_array()) throw Failure("unknown method");
  for (const auto& entry : *methods) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || *id != method) continue;
    // A missing field becomes null, which the checks below refuse like a wrong one. The first
    // entry with the id decides, even when a later one is intact.
    const Json bundle = entry.value("bundle", Json());
    const Json sha256 = entry.value("sha256", Json());
    if (!valid_bundle(bundle) || !valid_sha256(sha256)) throw Failure("bundles.lock.json is damaged");
    return {*base + "/" + bundle.get<std::string>(), sha256.get<std::string>()};
  }
  throw Failure("unknown method");
}

std::optional<fs::path> model_path(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  // A `repo` that is text settles the answer, so a bad one is not rescued by `dest`; one of
  // another type is passed over.
  if (const auto repo = entry.find("repo"); repo != entry.end() && repo->is_string()) {
    const std::string text = repo->get<std::string>();
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string org = text.substr(0, slash), name = text.substr(slash + 1);
    // The split is at the first "/", so "org/sub/name" leaves the name "sub/name", which fails on
    // its slash.
    if (!name_part(org) || !name_part(name)) return std::nullopt;
    return fs::path("hf") / "hub" / ("models--" + org + "--" + name);
  }
  if (const auto dest = entry.find("dest"); dest != entry.end() && dest->is_string()) {
    const std::string text = dest->get<std::string>();
    fs::path path;
    std::size_t start = 0;
    for (;;) {
      const auto end = text.find('/', start);
      const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // "/abs", "a//b" and "a/" each yield an empty part and end here, so the result is a relative
      // path without "..".
      if (!name_part(part)) return std::nullopt;
      path /= part;
      if (end == std::string::npos) return path;
      start = end + 1;
    }
  }
  return std::nullopt;
}

bool method_installed(const fs::path& root, const std::string& id) {
  std::error_code ec;
  // Both files are needed, so a half-finished install does not count. An error while looking
  // counts as "not there".
  return fs::is_regular_file(root / "v" / id / "Scripts" / "python.exe", ec) &&
         fs::is_regular_file(root / "r" / id / "adapter.py", ec);
}

std::vector<std::string> installed_methods(const fs::path& root) {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(root / "v", ec);
  if (ec) return ids;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (valid_method(name) && method_installed(root, name)) ids.push_back(name);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<fs::path> weights_to_remove(const Json& models_lock, const std::string& method,
                                        const std::vector<std::string>& remaining) {
  const Json files = models_lock.is_object() && models_lock.contains("files") && models_lock["files"].is_array()
                         ? models_lock["files"]
                         : Json::array();
  // Compared by path and not by entry, since a `repo` "org/name" and a `dest`
  // "hf/hub/models--org--name" are the same folder.
  std::vector<fs::path> kept;
  for (const auto& entry : files) {
    if (!entry.is_object()) continue;
    bool used = false;
    for (const auto& id : remaining) used = used || lists_text(entry, id);
    if (!used) continue;
    if (auto path = model_path(entry)) kept.push_back(*path);
  }
  std::vector<fs::path> result;
  for (const auto& entry : files) {
    if (!entry.is_object() || !lists_text(entry, method)) continue;
    const auto path = model_path(entry);
    if (!path || std::find(kept.begin(), kept.end(), *path) != kept.end() ||
        std::find(result.begin(), result.end(), *path) != result.end())
      continue;
    result.push_back(*path);
  }
  return result;
}

Json addon_catalog(Addon& addon) {
  const Json lock = addon.read("bundles.lock.json");
  Json methods =
      lock.is_object() && lock.contains("methods") && lock["methods"].is_array() ? lock["methods"] : Json::array();
  for (auto& entry : methods) {
    // Indexing null turns it into an object, so null gains the field below; a number, text or list
    // would throw and stays as it is.
    if (!entry.is_object() && !entry.is_null()) continue;
    bool installed = false;
    if (entry.is_object()) {
      const auto id = entry.find("id");
      installed = id != entry.end() && id->is_string() && addon.root() && valid_method(id->get<std::string>()) &&
                  method_installed(*addon.root(), id->get<std::string>());
    }
    // Overwrites any "installed" value that came with the file.
    entry["installed"] = installed;
  }
  return Json{{"installing", addon.installing.load()},
              {"methods", methods},
              {"published", base_url(lock).has_value()},
              {"supported", addon.root().has_value()}};
}

}  // namespace larkvane::desktop
