#pragma once
// The command table: the interface's eight commands, their named JSON arguments
// and answers. The shell hands every IPC call to Backend::dispatch.
//
//   app_info, probe, protect, gpu_info, addon_install, addon_remove
//       run on the backend's worker pool; dispatch returns at once. A protect
//       job whose checks pass waits, in call order, for a turn to run its
//       engine (jobs.hpp), without holding a thread.
//   cancel, addon_catalog (and gpu_info outside Windows)
//       answered before dispatch returns.
//
// A result is JSON (objects with sorted keys; write it with compact()); a
// failure is one plain text, which the shell rejects the call with as a JSON
// string.
//
// The shell's side, in order:
//   --smoke <result.json>    exit with run_smoke(path, Engine::locate(resource dir)),
//                            before any window or Backend exists (smoke.hpp);
//   when the window exists   remove_stale_job_folders(cache dir) once in the first
//                            instance (placement.hpp), then make the Backend with
//                            Engine::locate(resource dir) and <resource dir>/addon;
//   every IPC call           dispatch(name, args, reply) from the IPC thread;
//   the event loop's exit    kill_all(), then destroy the Backend.
// Children are reaped with waitid on their own process id, so the shell must
// not set SIGCHLD to SIG_IGN or reap children it did not start.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/addon.hpp"
#include "core/engine.hpp"
#include "core/engine_queries.hpp"
#include "core/host.hpp"
#include "core/jobs.hpp"
#include "core/json_text.hpp"
#include "core/protect.hpp"
#include "core/worker_pool.hpp"

namespace larkvane::desktop {

struct Answer {
  bool ok = false;
  Json value;         // the result when ok
  std::string error;  // the failure's text otherwise
};

// Called exactly once per handled call, possibly on a worker thread.
using Reply = std::function<void(Answer)>;

class Backend {
 public:
  // `host` must outlive the backend. At most `running_jobs` engines run jobs at
  // once.
  Backend(Host& host, Engine engine, std::filesystem::path addon_dir,
          std::optional<std::filesystem::path> addon_root = default_addon_root(),
          std::size_t running_jobs = default_running_limit());
  // Kills every job and the installer, then waits for the calls in flight.
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Handles the call when `name` is one of the eight commands and returns true;
  // returns false (and never calls `reply`) for any other name, which the shell
  // rejects with its own command-not-found text.
  bool dispatch(std::string_view name, const Json& args, Reply reply);

  // For the end of the event loop: every running job cancelled and its engine's
  // group killed, then a running installer's group, then any other engine run
  // (a probe, the method list).
  void kill_all();

  Jobs& jobs() { return jobs_; }
  Methods& methods() { return methods_; }
  Addon& addon() { return addon_; }
  const Engine& engine() const { return engine_; }

 private:
  void start_protect(ProtectCall call, const Reply& reply);

  Host& host_;
  Engine engine_;
  Jobs jobs_;
  Methods methods_;
  Addon addon_;
  Strand protect_calls_;  // their checks and turns, in call order
  WorkerPool pool_;       // last: its threads end before the state they use
};

}  // namespace larkvane::desktop
