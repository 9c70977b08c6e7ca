#include <cerrno>

#include "core/addon.hpp"
#include "core/failure.hpp"
#include "core/worker_pool.hpp"

namespace larkvane::desktop {

namespace fs = std::filesystem;

namespace {

bool missing(const std::error_code& ec) { return ec.value() == ENOENT || ec.value() == ENOTDIR; }

// Whether the marker file is there; only its absence counts as "no", any other
// error while looking throws.
bool marker_present(const fs::path& marker) {
  std::error_code ec;
  const auto status = fs::status(marker, ec);
  if (ec && !missing(ec)) fail_os("could not read the add-on folder", ec.value());
  return fs::is_regular_file(status);
}

// The methods that stay installed besides `method`. Unlike the catalogue's
// lenient view, an install root that cannot be read fails the removal before
// anything is deleted: taking an unreadable method for absent would delete the
// model files it shares, or the whole root with it.
std::vector<std::string> remaining_methods(const fs::path& root, const std::string& method) {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(root / "v", ec);
  if (ec) {
    if (missing(ec)) return ids;
    fail_os("could not read the add-on folder", ec.value());
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) fail_os("could not read the add-on folder", ec.value());
    const std::string name = it->path().filename().string();
    if (name == method || !valid_method(name)) continue;
    if (marker_present(root / "v" / name / "Scripts" / "python.exe") &&
        marker_present(root / "r" / name / "adapter.py"))
      ids.push_back(name);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

void remove_method(const fs::path& root, const std::string& method, const Json& models_lock) {
  const std::vector<std::string> remaining = remaining_methods(root, method);
  for (const auto& folder : {root / "v" / method, root / "r" / method}) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) continue;
    fs::remove_all(folder, ec);
    if (ec) fail_os("could not remove " + method, ec.value());
  }
  std::error_code ec;
  if (!remaining.empty()) {
    for (const auto& path : weights_to_remove(models_lock, method, remaining)) {
      fs::remove_all(root / "m" / path, ec);
      if (ec && !missing(ec)) fail_os("could not remove a model file", ec.value());
    }
    return;
  }
  fs::remove_all(root, ec);
  if (ec && !missing(ec)) fail_os("could not remove the add-on", ec.value());
}

}  // namespace

void addon_remove(Addon& addon, Jobs& jobs, Methods& methods, const std::string& method) {
  if (!valid_method(method)) throw Failure("unknown method");
  if (!addon.root()) throw Failure(kGpuRequirement);
  if (!jobs.empty()) throw Failure("Wait for the queue to finish.");
  if (addon.installing.exchange(true)) throw Failure("Wait for the installation to finish.");
  Json models_lock;
  try {
    models_lock = addon.read("models.lock.json");
  } catch (...) {
    addon.installing.store(false);
    throw;
  }
  ManagerRelease release{addon, methods};
  blocking([&] { remove_method(*addon.root(), method, models_lock); });
}

}  // namespace larkvane::desktop
