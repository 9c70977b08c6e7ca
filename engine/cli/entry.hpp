#pragma once

#include <string>
#include <vector>

namespace larkvane::cli {

// The engine's entry: chooses the mode from the command line and returns the
// process exit status.
int main(int argc, char** argv);

enum class Mode { Info, Probe, Job, SelfTest, Usage };

// The mode that an argument list (without the program name) asks for.
Mode choose_mode(const std::vector<std::string>& args);

// The paths of probe mode; throws BadArgs.
std::vector<std::string> probe_paths(const std::vector<std::string>& args);

}  // namespace larkvane::cli
