#pragma once
// Where the program finds its resources: the engine in `engine/` and the
// add-on data files in `addon/`.

#include <filesystem>
#include <string>

namespace larkvane::shell {

// The resource folder of the running program, the first of:
//   1. the folder named by LARKVANE_RESOURCES, when it is set and not empty
//      (taken as it stands, so that a wrong name shows up as a missing engine);
//   2. the folder `resources` beside the program, as the build tree lays it out;
//   3. the folder `../lib/larkvane` from the program's folder, as an installed
//      tree lays it out under any prefix.
// The program is /proc/self/exe with its links resolved, or `program` made
// absolute when that cannot be read. Empty when neither folder exists.
std::filesystem::path resource_dir(const std::string& program);

// The same rule for a given program file and LARKVANE_RESOURCES value (null
// when unset).
std::filesystem::path resource_dir_of(const std::filesystem::path& program_file, const char* override_dir);

}  // namespace larkvane::shell
