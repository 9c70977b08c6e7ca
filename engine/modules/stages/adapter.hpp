#pragma once
// The engine's side of the research adapter protocol: one adapter run as a
// child process on one input file, its progress lines turned into the job's
// progress and its standard error copied to the engine's own.

#include <optional>
#include <string>

#include "modules/shield.hpp"

namespace larkvane::stages {

// Runs the adapter of research method `m` on `inp`, asking it to write `out`
// (both absolute paths), reporting progress from lo to lo + span. Returns when
// the adapter ended with status 0; otherwise throws "<name> failed: <reason>".
// A failure to start it is the OsError of the start. When `progress` throws,
// the adapter is killed and reaped before the failure passes on.
void run_adapter(const std::string& m, const std::string& inp, const std::string& out, double eps,
                 const Progress& progress, double lo, double span);

// The fraction that a progress line reports, or none for a line to skip.
std::optional<double> progress_fraction(const std::string& line);

// ε as the shortest decimal text that reads back as the same double ("0.05"),
// a whole number keeping ".0".
std::string epsilon_text(double eps);

}  // namespace larkvane::stages
