/*
 * Keeps one process-wide catalog of methods, filled by load() from environment variables and the
 * research lock file. Research lists and names are a snapshot taken by load(), and parse_methods()
 * checks a request against them. available() instead reads the lock file again and looks for
 * interpreters and weights on disk, so its answer can change between calls and can differ from
 * what parse_methods() accepts. Both ways go through lock_entries(), which checks the structure of
 * the file and throws CatalogError when it is wrong. Before load() there are no research methods,
 * and the folder paths are empty.
 */
#include "modules/stages/catalog.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace larkvane::stages {
namespace {

namespace fs = std::filesystem;
using LockJson = nlohmann::json;

// Seeds the name map in load() and also serves name_of() directly, so standard names resolve even
// before the catalog is loaded.
const std::vector<std::pair<std::string, std::string>> STANDARD_NAMES = {
    {"glaze", "Glaze-style"},
    {"nightshade", "Nightshade-style"},
    {"harmony", "HarmonyCloak-style"},
    {"vanish", "Text removal"},
};

struct Catalog {
  bool loaded = false;
  fs::path research_dir, methods_dir, models_dir;
  std::vector<std::string> image, audio;
  std::map<std::string, std::string> names;
};

// Built on first use, so callers never meet an unconstructed catalog; load() replaces its contents
// in place.
Catalog& catalog() {
  static Catalog instance;
  return instance;
}

// A variable set to an empty text counts as unset. Any other value is taken literally: a relative
// path stays relative and "~" is not expanded.
fs::path folder_from_env(const char* variable, const fs::path& fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return fallback;
  return fs::path(value);
}

// Research ids name folders, so only plain names are taken: a "../x" or "/x"
// would lead the engine outside its research folders.
bool plain_name(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id)
    if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
  return true;
}

struct LockEntry {
  std::string id;
  std::string media;  // "image", "audio", or any other text (a stage of no job)
  std::string name;
  // Points into the JSON document the entries were read from, so that document must outlive the
  // entry and stay unchanged.
  const LockJson* raw;
};

// The text names the file but not its folder: a failure of available() reaches the user.
[[noreturn]] void bad_lock(const std::string& why) {
  throw CatalogError("methods.lock.json cannot be built into the method catalog: " + why);
}

// The lock file's entries, read afresh; none when there is no lock file.
std::vector<LockEntry> lock_entries(LockJson& document) {
  const Catalog& state = catalog();
  if (!state.loaded) return {};
  const fs::path file = state.research_dir / "methods.lock.json";
  std::error_code ec;
  // With an error code, a path that cannot be examined also counts as no lock file instead of
  // throwing a filesystem error.
  if (!fs::exists(file, ec)) return {};

  std::ifstream in(file, std::ios::binary);
  if (!in) bad_lock("the file cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) bad_lock("the file cannot be read");
  // The third argument turns parser exceptions off; bad text gives a discarded value instead. An
  // empty file takes this way too and is reported as not valid JSON.
  document = LockJson::parse(text.str(), nullptr, false);
  if (document.is_discarded()) bad_lock("not valid JSON");
  if (!document.is_object()) bad_lock("the top level is not an object");

  std::vector<LockEntry> entries;
  const auto methods = document.find("methods");
  // A missing or null "methods", an empty object and an empty string all mean no entries, just
  // like an empty array. Anything else that is not an array is refused below.
  if (methods == document.end() || methods->is_null()) return entries;
  if (methods->is_object() && methods->empty()) return entries;
  if (methods->is_string() && methods->get_ref<const std::string&>().empty()) return entries;
  if (!methods->is_array()) bad_lock("\"methods\" is not an array");
  for (const auto& item : *methods) {
    if (!item.is_object()) bad_lock("a method entry is not an object");
    const auto id = item.find("id");
    if (id == item.end()) bad_lock("a method entry has no \"id\"");
    if (!id->is_string() || !plain_name(id->get_ref<const std::string&>()))
      bad_lock("a method \"id\" must be a name of letters, digits, '_' and '-'");
    // An entry with only an id is an image method shown under its id.
    LockEntry entry{id->get<std::string>(), "image", id->get<std::string>(), &item};
    if (const auto media = item.find("media"); media != item.end()) {
      if (media->is_array() || media->is_object()) bad_lock("a method \"media\" is not a text");
      // A number, boolean or null is kept as its JSON text, so null becomes "null". That matches
      // no media type, and the method joins neither research list.
      entry.media = media->is_string() ? media->get<std::string>() : media->dump();
    }
    if (const auto name = item.find("name"); name != item.end() && !name->is_null()) {
      if (!name->is_string()) bad_lock("a method \"name\" is not a text");
      entry.name = name->get<std::string>();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Python's truth test: false, null, zero and empty values do not count.
bool truthy(const LockJson& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_number()) return value.get<std::int64_t>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();  // array, object
}

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// True when each listed weight exists below the models folder, or when the entry lists none. An
// absolute weight path replaces the models folder in the join, so "/" is looked up as it stands.
bool weights_present(const LockEntry& entry) {
  const auto weights = entry.raw->find("weights");
  if (weights == entry.raw->end()) return true;
  if (!weights->is_array())
    throw CatalogError("the \"weights\" of research method '" + entry.id + "' is not a list of paths");
  // The whole list is checked before any path is looked up, so a malformed item is reported even
  // when an earlier weight is absent.
  for (const auto& item : *weights)
    if (!item.is_string())
      throw CatalogError("the \"weights\" of research method '" + entry.id + "' is not a list of paths");
  for (const auto& item : *weights)
    if (!exists_following_links(catalog().models_dir / item.get<std::string>())) return false;
  return true;
}

}  // namespace

// Returns references to function-local statics, which stay valid until the program ends; an
// unknown media type gets the empty list.
const std::vector<std::string>& standard(const std::string& media) {
  static const std::vector<std::string> image = {"glaze", "nightshade"};
  static const std::vector<std::string> audio = {"harmony"};
  static const std::vector<std::string> video = {"glaze", "nightshade", "harmony", "vanish"};
  static const std::vector<std::string> none;
  if (media == "image") return image;
  if (media == "audio") return audio;
  if (media == "video") return video;
  return none;
}

const std::vector<std::pair<std::string, Band>>& standard_image_bands() {
  static const std::vector<std::pair<std::string, Band>> bands = {
      {"glaze", {0.08, 0.25}},
      {"nightshade", {0.03, 0.08}},
  };
  return bands;
}

void load(const fs::path& engine_dir) {
  Catalog& state = catalog();
  // Starting from an empty catalog keeps a second load() from appending to the first one's lists.
  // If the lock file is then refused, the folders and standard names are already set while the
  // research lists stay empty.
  state = Catalog{};
  state.research_dir = folder_from_env("LARKVANE_RESEARCH", engine_dir / "research");
  state.methods_dir = folder_from_env("LARKVANE_METHODS", "/opt/methods");
  state.models_dir = folder_from_env("LARKVANE_MODELS", "/models");
  // Must be set before lock_entries(), which returns nothing for a catalog that is not loaded.
  state.loaded = true;
  for (const auto& [id, name] : STANDARD_NAMES) state.names[id] = name;
  LockJson document;
  for (const auto& entry : lock_entries(document)) {
    if (entry.media == "image") state.image.push_back(entry.id);
    if (entry.media == "audio") state.audio.push_back(entry.id);
    // Stored for any media, so methods in neither list still have a display name. When an id
    // occurs twice, the later name wins.
    state.names[entry.id] = entry.name;
  }
}

const fs::path& research_dir() { return catalog().research_dir; }
const fs::path& methods_dir() { return catalog().methods_dir; }
const fs::path& models_dir() { return catalog().models_dir; }

// Refers to the catalog's own vector, so a later load() changes what a holder of the reference
// sees.
const std::vector<std::string>& research(const std::string& media) {
  static const std::vector<std::string> none;
  if (media == "image") return catalog().image;
  if (media == "audio") return catalog().audio;
  return none;
}

std::string name_of(const std::string& id) {
  const auto& names = catalog().names;
  if (const auto it = names.find(id); it != names.end()) return it->second;
  for (const auto& [standard_id, name] : STANDARD_NAMES)
    if (standard_id == id) return name;
  return id;
}

std::vector<std::string> available() {
  std::vector<std::string> offered = {"glaze", "nightshade", "harmony", "vanish"};
  LockJson document;
  for (const auto& entry : lock_entries(document)) {
    // Worked out before "enabled" is looked at, so a malformed "weights" throws even for a method
    // that is switched off.
    const bool weights = weights_present(entry);
    const auto enabled = entry.raw->find("enabled");
    // A missing "enabled" counts as off. The existence test follows links, so an interpreter link
    // whose target is gone does not count.
    if (enabled != entry.raw->end() && truthy(*enabled) && exists_following_links(venv_python(entry.id)) &&
        weights)
      offered.push_back(entry.id);
  }
  return offered;
}

fs::path venv_python(const std::string& method) { return catalog().methods_dir / method / "bin" / "python"; }

// Splits the list, then checks in a fixed order: empty items, repeats, unknown ids, and last the
// extra rule for video. The first check that fails decides the message, so "glaze,glaze,harmony"
// for an image complains of the repeat and not of harmony. Items are not trimmed: " glaze" is an
// unknown method.
std::vector<std::string> parse_methods(const std::string& media, const std::string& csv) {
  std::vector<std::string> items;
  if (!csv.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = csv.find(',', start);
      // A trailing comma leaves one more empty item, so "glaze," splits into "glaze" and "" and is
      // refused below.
      items.push_back(csv.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  bool has_empty = items.empty();
  for (const auto& item : items) has_empty = has_empty || item.empty();
  if (has_empty) throw BadMethods("--methods must be a non-empty comma-separated list");
  for (std::size_t i = 0; i < items.size(); ++i)
    for (std::size_t j = i + 1; j < items.size(); ++j)
      if (items[i] == items[j]) throw BadMethods("--methods must not repeat a method");

  // Copies the standard list, then adds the research ids; this order, not the order of the
  // request, is the stage order.
  std::vector<std::string> order = standard(media);
  for (const auto& id : research(media)) order.push_back(id);
  const auto chosen = [&](const std::string& id) {
    for (const auto& item : items)
      if (item == id) return true;
    return false;
  };
  for (const auto& item : items) {
    bool known = false;
    for (const auto& id : order) known = known || id == item;
    if (!known) throw BadMethods("method '" + item + "' can't be used on " + media);
  }
  // Harmony alone is not enough for a video.
  if (media == "video" && !chosen("glaze") && !chosen("nightshade") && !chosen("vanish"))
    throw BadMethods("video needs glaze, nightshade or vanish");

  std::vector<std::string> result;
  // Walking `order` sorts the choice into stages: "mist,glaze" gives glaze, mist. The search in
  // `result` matters when `order` holds an id twice, as when the lock file repeats one; the stage
  // is still listed once.
  for (const auto& id : order)
    if (chosen(id) && std::find(result.begin(), result.end(), id) == result.end()) result.push_back(id);
  return result;
}

}  // namespace larkvane::stages
