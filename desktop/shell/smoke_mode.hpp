#pragma once

#include <string>

namespace larkvane::shell {

// Runs the engine's self-test from the program's resource folder and writes
// the result file; true when the self-test passed. Needs no display.
bool run_smoke_mode(const std::string& program, const std::string& result_path);

}  // namespace larkvane::shell
