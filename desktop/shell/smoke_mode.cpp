/*
 * Runs the engine's smoke run on the engine under the program's resource folder, where zero counts
 * as success.
 */
#include "shell/smoke_mode.hpp"

#include "core/smoke.hpp"
#include "shell/resource_contents.hpp"
#include "shell/resource_dir.hpp"

namespace larkvane::shell {

bool run_smoke_mode(const std::string& program, const std::string& result_path) {
  return desktop::run_smoke(result_path, engine_in(resource_dir(program))) == 0;
}

}  // namespace larkvane::shell
