/*
 * Installs a method by running install.ps1 in PowerShell and passing its JSON lines on to the
 * caller. The arguments, the data file and the PowerShell path are checked before the add-on
 * manager is claimed, so a refusal there leaves the method cache alone. After the claim,
 * ManagerRelease tidies up on every way out.
 */
#include "core/addon.hpp"
#include "core/failure.hpp"
#include "core/gpu.hpp"
#include "core/worker_pool.hpp"

namespace larkvane::desktop {

namespace fs = std::filesystem;

namespace {

bool pip_variable(const std::string& name) {
  if (name.size() < 4) return false;
  // Compared in upper case because Windows ignores case in variable names: "pip_target" matches,
  // "PIPX_HOME" does not.
  std::string head = name.substr(0, 4);
  for (auto& c : head)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return head == "PIP_";
}

}  // namespace

Command install_command(const fs::path& powershell, const fs::path& script, const std::string& method,
                        const fs::path& dest, const std::string& url, const std::string& sha256, Environment env) {
  Command command;
  command.program = powershell;
  command.args = {
      "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",     "-File", script.string(),
      "-Method", method,       "-Dest",           dest.string(),      "-BundleUrl", url,     "-BundleSha256",
      sha256};
  std::erase_if(env, [](const auto& variable) { return pip_variable(variable.first); });
  // Added after the erase, which would otherwise take it out as well.
  env.emplace_back("PIP_CONFIG_FILE", "/dev/null");
  command.env = std::move(env);
  return command;
}

void addon_install(Addon& addon, Methods& methods, const std::string& method, Channel* on_event,
                   const std::optional<std::string>& system_root) {
  if (!valid_method(method)) throw Failure("unknown method");
  if (!addon.root()) throw Failure(kGpuRequirement);
  const Json lock = addon.read("bundles.lock.json");
  const auto [url, sha256] = bundle_source(lock, method);
  // PowerShell comes from the system folder only: a bare name would be looked
  // up on the search path, where anything could stand in for it.
  const auto powershell = system32(system_root, "WindowsPowerShell\\v1.0\\powershell.exe");
  if (!powershell) throw Failure("could not start the installer: the Windows system folder is unknown");
  const Command command = install_command(*powershell, addon.dir() / "install.ps1", method, *addon.root(), url, sha256,
                                          inherited_environment());

  // Tests and claims in one step, so two callers cannot both win. The release object comes after
  // it, since a loser must not clear the winner's flag.
  if (addon.installing.exchange(true)) throw Failure("Another GPU method is being installed.");
  ManagerRelease release{addon, methods};
  blocking([&] {
    bool done = false;
    std::optional<std::string> failure;
    const RunResult run = run_json_lines(
        "installer", command, [&](const GroupRef& group) { addon.store_installer(group); },
        [&](const Json& object) {
          const auto event = object.find("event");
          if (event != object.end() && event->is_string()) {
            if (*event == "done") {
              done = true;
            } else if (*event == "error" && !failure) {
              // The first error is kept: neither a later error nor a later "done" replaces it.
              const auto text = object.find("error");
              failure = text != object.end() && text->is_string() ? text->get<std::string>() : "engine error";
            }
          }
          if (on_event != nullptr) on_event->send(object);
        });
    // Emptied before the throws below, so that kill() does not act on an installer that has ended.
    addon.take_installer();
    if (!run.status) throw Failure(run.error);
    if (failure) throw Failure(*failure);
    // "done" and a successful exit are both required; "done" followed by exit status 1 is still a
    // failure.
    if (!done || !run.status->success())
      throw Failure("the installer stopped unexpectedly (" + run.status->text() + ")");
  });
}

}  // namespace larkvane::desktop
