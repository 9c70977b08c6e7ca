#include "core/smoke.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "core/failure.hpp"
#include "core/placement.hpp"

namespace larkvane::desktop {

namespace fs = std::filesystem;

namespace {

const char* const SMOKE_PREFIX = "larkvane-smoke-";

fs::path system_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? fs::path(tmpdir) : fs::path("/tmp");
}

// A smoke folder is locked for as long as its run lives, so that a run that
// was killed can be told from one still running.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Blocks while another run holds it, unless `wait` is false.
  bool take(bool wait) const { return fd_ >= 0 && ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0; }
  // Whether the folder still has its name: another start's clean-up may have
  // removed a fresh folder before its run locked it.
  bool named(const fs::path& folder) const {
    struct stat held {}, now {};
    return ::fstat(fd_, &held) == 0 && ::lstat(folder.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
           held.st_dev == now.st_dev;
  }

 private:
  int fd_;
};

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

void remove_stale_smoke_folders() {
  std::error_code ec;
  for (fs::directory_iterator it(system_temp_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    struct stat info {};
    if (folder.filename().string().rfind(SMOKE_PREFIX, 0) != 0 || ::lstat(folder.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
      continue;
    const FolderLock lock(folder);
    std::error_code ignored;
    if (lock.take(false)) fs::remove_all(folder, ignored);
  }
}

bool smoke(const Engine& engine, const fs::path& result_path) {
  remove_stale_smoke_folders();
  // A fresh folder of our own (mode 0700, unpredictable name) rather than a
  // fixed name that another user could have made first.
  std::error_code ec;
  fs::create_directories(system_temp_dir(), ec);
  Json result;
  std::unique_ptr<FolderLock> lock;
  std::optional<RemoveOnDrop> guard;
  for (;;) {
    std::string pattern = (system_temp_dir() / (std::string(SMOKE_PREFIX) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      result = Json{{"error", "could not create a temp folder: " + system_text(errno)}, {"ok", false}};
      break;
    }
    lock = std::make_unique<FolderLock>(pattern);
    if (lock->take(true) && !lock->named(pattern)) continue;  // gone before it was locked: make another
    guard.emplace(pattern);
    result = run_self_test(engine, pattern);
    break;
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
