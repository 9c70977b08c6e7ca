#pragma once

#include <string>

#include "modules/shield.hpp"

namespace larkvane::cli {

// One `probe` event object for the path; never throws for the file's sake.
Json probe_file(const std::string& path);

}  // namespace larkvane::cli
