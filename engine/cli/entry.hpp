#pragma once

namespace larkvane::cli {

// The engine's entry: chooses the mode from the command line and returns the
// process exit status.
int main(int argc, char** argv);

}  // namespace larkvane::cli
