#include "core/smoke.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "core/failure.hpp"
#include "core/placement.hpp"

namespace larkvane::desktop {

namespace fs = std::filesystem;

namespace {

fs::path system_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? fs::path(tmpdir) : fs::path("/tmp");
}

Json run_self_test(const Engine& engine, const fs::path& folder) {
  std::optional<Json> kept;
  const RunResult run = run_json_lines(
      "engine", engine.command({"--self-test"}, folder), [](const GroupRef&) {},
      [&](const Json& object) {
        const auto event = object.find("event");
        if (event != object.end() && (*event == "selftest" || *event == "error")) kept = object;
      });
  if (!run.status) return Json{{"error", run.error}, {"ok", false}};
  const std::string status = run.status->text();
  if (!kept) return Json{{"error", "no result from the engine"}, {"ok", false}, {"status", status}};
  if ((*kept)["event"] != "selftest") {
    const auto text = kept->find("error");
    return Json{{"error", text != kept->end() && text->is_string() ? *text : Json("engine error")},
                {"ok", false},
                {"status", status}};
  }
  const auto ok = kept->find("ok");
  const bool passed = ok != kept->end() && *ok == true && run.status->success();
  (*kept)["ok"] = passed;
  return *kept;
}

}  // namespace

bool smoke(const Engine& engine, const fs::path& result_path) {
  // A fresh folder of our own (mode 0700, unpredictable name) rather than a
  // fixed name that another user could have made first.
  std::error_code ec;
  fs::create_directories(system_temp_dir(), ec);
  std::string pattern = (system_temp_dir() / "larkvane-smoke-XXXXXX").string();
  Json result;
  std::optional<RemoveOnDrop> guard;
  if (::mkdtemp(pattern.data()) == nullptr) {
    result = Json{{"error", "could not create a temp folder: " + system_text(errno)}, {"ok", false}};
  } else {
    guard.emplace(pattern);
    result = run_self_test(engine, pattern);
  }
  const bool verdict = result["ok"] == true;
  std::ofstream file(result_path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << compact(result) << "\n";
  file.flush();
  return verdict && static_cast<bool>(file);
}

int run_smoke(const fs::path& result_path, const Engine& engine) { return smoke(engine, result_path) ? 0 : 1; }

}  // namespace larkvane::desktop
