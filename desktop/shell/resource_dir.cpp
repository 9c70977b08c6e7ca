/*
 * Chooses the resource folder: a non-empty override is returned unchecked, otherwise the
 * executable's real location decides, with links resolved, and the program argument serves just
 * when that lookup fails.
 */
#include "shell/resource_dir.hpp"

#include <cstdlib>
#include <system_error>

namespace larkvane::shell {
namespace fs = std::filesystem;

fs::path resource_dir(const std::string& program) {
  std::error_code ec;
  if (const char* env = std::getenv("LARKVANE_RESOURCES"); env && *env) return env;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) exe = fs::absolute(program, ec);
  fs::path beside = exe.parent_path() / "resources";
  if (fs::is_directory(beside, ec)) return beside;
  return {};
}

}  // namespace larkvane::shell
