#pragma once
// The engine's probe mode: one `probe` record per path, with the type from the
// file's first bytes and the numbers from its headers.

#include <functional>
#include <string>
#include <vector>

#include "modules/shield.hpp"

namespace larkvane::cli {

// One `probe` event object for the path; never throws for the file's sake.
Json probe_file(const std::string& path);

// probe_file() of every path, handed to `emit` in the paths' order. Several
// files are read at once (a video's probe mostly waits on ffprobe); each
// record goes out as soon as those before it have. When `emit` throws, the
// files not yet started are left and the exception goes to the caller.
void probe_files(const std::vector<std::string>& paths, const std::function<void(const Json&)>& emit);

}  // namespace larkvane::cli
