#pragma once
// Research-method add-ons: the shared state, the shipped data files, the install
// root's layout and the three add-on commands. Add-ons need an install root,
// which only the Windows build has; everywhere else the catalogue answers with
// nothing installed and installs and removals are refused.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine_queries.hpp"
#include "core/host.hpp"
#include "core/jobs.hpp"
#include "core/json_text.hpp"
#include "core/process.hpp"

namespace larkvane::desktop {

inline constexpr const char* kGpuRequirement = "GPU methods need Windows with an NVIDIA graphics card.";

class Addon {
 public:
  // `dir` holds bundles.lock.json, models.lock.json and install.ps1.
  Addon(std::filesystem::path dir, std::optional<std::filesystem::path> root)
      : dir_(std::move(dir)), root_(std::move(root)) {}

  const std::filesystem::path& dir() const { return dir_; }
  const std::optional<std::filesystem::path>& root() const { return root_; }

  // <dir>/<file> as one JSON value; throws Failure "could not read <file>: ..."
  // or "<file>: <reader's text>".
  Json read(const std::string& file) const;

  void store_installer(GroupRef group);
  GroupRef take_installer();
  // Kills a running installer's whole process group (at program end).
  void kill();

  // True while an install or a removal holds the add-on manager.
  std::atomic<bool> installing{false};

 private:
  std::filesystem::path dir_;
  std::optional<std::filesystem::path> root_;
  std::mutex mutex_;
  GroupRef installer_;
};

// Held by an install or removal once it has claimed the add-on manager: however
// it ends, the method cache is emptied (the next app_info asks the engine again)
// and the manager released.
struct ManagerRelease {
  Addon& addon;
  Methods& methods;
  ~ManagerRelease() {
    methods.clear();
    addon.installing.store(false);
  }
};

// The install root this build gives `Addon`: none outside Windows.
std::optional<std::filesystem::path> default_addon_root();

// 2 to 32 bytes, a-z first, then a-z and 0-9 only.
bool valid_method(const std::string& id);
// The accepted "https://" base URL of a parsed bundles.lock.json, without trailing "/".
std::optional<std::string> base_url(const Json& lock);
// (bundle URL, SHA-256) of a method; throws Failure.
std::pair<std::string, std::string> bundle_source(const Json& lock, const std::string& method);
// Where a models.lock.json entry lies below m/, or none.
std::optional<std::filesystem::path> model_path(const Json& entry);
bool method_installed(const std::filesystem::path& root, const std::string& id);
// The installed methods, ascending; a root that cannot be listed has none.
std::vector<std::string> installed_methods(const std::filesystem::path& root);
// Model paths (below m/) that `method` uses and none of `remaining` uses.
std::vector<std::filesystem::path> weights_to_remove(const Json& models_lock, const std::string& method,
                                                     const std::vector<std::string>& remaining);

// The installer's command line: PowerShell running install.ps1 for one method,
// with every PIP_ variable of `env` left out and PIP_CONFIG_FILE=/dev/null.
Command install_command(const std::filesystem::path& powershell, const std::filesystem::path& script,
                        const std::string& method, const std::filesystem::path& dest, const std::string& url,
                        const std::string& sha256, Environment env);

// The commands. Each throws Failure with its one text.
Json addon_catalog(Addon& addon);
// `system_root` is the SystemRoot variable, where PowerShell is looked for.
void addon_install(Addon& addon, Methods& methods, const std::string& method, Channel* on_event,
                   const std::optional<std::string>& system_root);
void addon_remove(Addon& addon, Jobs& jobs, Methods& methods, const std::string& method);

}  // namespace larkvane::desktop
