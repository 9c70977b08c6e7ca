#include "shell/resource_dir.hpp"

#include <cstdlib>
#include <system_error>

namespace larkvane::shell {
namespace fs = std::filesystem;

fs::path resource_dir_of(const fs::path& program_file, const char* override_dir) {
  if (override_dir && *override_dir) return override_dir;
  const fs::path bin = program_file.parent_path();
  std::error_code ec;
  for (const fs::path& candidate : {bin / "resources", bin.parent_path() / "lib" / "larkvane"})
    if (fs::is_directory(candidate, ec)) return candidate;
  return {};
}

fs::path resource_dir(const std::string& program) {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) exe = fs::absolute(program, ec);
  return resource_dir_of(exe, std::getenv("LARKVANE_RESOURCES"));
}

}  // namespace larkvane::shell
