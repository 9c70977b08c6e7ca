/*
 * Asks the engine short questions by running it once and collecting the JSON objects it prints.
 * The method list is kept in Methods, so app_info starts the engine only while that is empty;
 * probe runs it for each non-empty request and then tells the host which files may be shown. Both
 * turn a failed run into a Failure carrying the most specific text available.
 */
#include "core/engine_queries.hpp"

#include <filesystem>

#include "core/failure.hpp"
#include "core/placement.hpp"
#include "core/version.hpp"
#include "core/worker_pool.hpp"

namespace larkvane::desktop {

// Returns a copy made under the lock, so callers can use it while another thread stores or clears
// the list.
std::optional<Json> Methods::get() {
  std::lock_guard lock(mutex_);
  return methods_;
}

void Methods::store(Json methods) {
  std::lock_guard lock(mutex_);
  methods_ = std::move(methods);
}

void Methods::clear() {
  std::lock_guard lock(mutex_);
  methods_.reset();
}

const char* build_os() {
#if defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

namespace {

// Queries keep no handle on their process group; Backend::kill_all reaches them through
// kill_all_groups.
void ignore_group(const GroupRef&) {}

bool is_event(const Json& object, const char* kind) {
  const auto event = object.find("event");
  return event != object.end() && event->is_string() && *event == kind;
}

std::string error_text(const Json& object) {
  const auto text = object.find("error");
  return text != object.end() && text->is_string() ? text->get<std::string>() : "engine error";
}

}  // namespace

Json app_info(const Engine& engine, Methods& methods) {
  std::optional<Json> list = methods.get();
  if (!list) {
    // A Failure leaves here before the store below, so the next call asks the engine again.
    list = blocking([&] {
      std::optional<Json> first;
      const RunResult run =
          run_json_lines("engine", engine.command({"--info"}, std::nullopt), ignore_group, [&](const Json& object) {
            if (!first) first = object;
          });
      if (!run.status) throw Failure(run.error);
      if (!first) throw Failure("the engine did not start (" + run.status->text() + ")");
      if (!is_event(*first, "info") || !run.status->success()) throw Failure(error_text(*first));
      const auto it = first->find("methods");
      // A missing list becomes JSON null, which is stored too and counts as filled.
      return it == first->end() ? Json(nullptr) : *it;
    });
    methods.store(*list);
  }
  return Json{{"methods", *list}, {"os", build_os()}, {"version", VERSION}};
}

Json probe(const Engine& engine, Host& host, const std::vector<std::string>& paths) {
  if (paths.empty()) return Json::array();
  std::error_code ec;
  for (const auto& text : paths) {
    const auto path = absolute(text);
    // One unusable path fails the whole request before an engine starts. With ec, a file system
    // error also reads as "not a regular file" and does not throw.
    if (!path || !std::filesystem::is_regular_file(*path, ec)) throw Failure("file not found");
  }
  Json records = blocking([&] {
    std::vector<std::string> args{"--probe"};
    args.insert(args.end(), paths.begin(), paths.end());
    Json kept = Json::array();
    const RunResult run = run_json_lines("engine", engine.command(args, std::nullopt), ignore_group,
                                         [&](const Json& object) { kept.push_back(object); });
    if (!run.status) throw Failure(run.error);
    // Error events are looked for before the exit status, so the engine's own text wins over the
    // general one.
    for (const auto& object : kept)
      if (is_event(object, "error")) throw Failure(error_text(object));
    if (!run.status->success() || kept.empty()) throw Failure("the engine failed (" + run.status->text() + ")");
    return kept;
  });
  // The web view may show a file only once the engine has read it as media: a
  // record with an error grants nothing, and only paths that were asked for count.
  for (const auto& text : paths) {
    for (const auto& record : records) {
      // Paths are compared as exact text, so a record counts only if it repeats the path as it was
      // asked for. With a.png and b.png asked and an error in b.png's record, only a.png is
      // allowed.
      const auto path = record.find("path");
      if (path != record.end() && *path == text && !record.contains("error")) {
        host.allow_file(text);
        break;
      }
    }
  }
  return records;
}

}  // namespace larkvane::desktop
