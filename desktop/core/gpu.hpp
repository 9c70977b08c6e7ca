#pragma once
// The `gpu_info` command. Only the Windows build asks the system, through
// NVIDIA's nvidia-smi; every other build answers that it is not supported.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.hpp"

namespace larkvane::desktop {

// {"computeCap", "driver", "memoryMb", "name"} per usable line of nvidia-smi's
// CSV output (no header, no units) for the query's comma-separated field list.
Json parse_nvidia_smi(const std::string& output, const std::string& fields);

// `name` (backslashes between its parts) inside <SystemRoot>/System32, when
// `system_root` is an absolute path; otherwise none: a program of the system
// folder is never looked for on the search path.
std::optional<std::filesystem::path> system32(const std::optional<std::string>& system_root, const std::string& name);

struct GpuPlaces {
  std::optional<std::string> system_root;    // SystemRoot
  std::optional<std::string> program_files;  // ProgramFiles
};

// The Windows answer {"gpus": [...], "supported": true}: nvidia-smi from the
// system folder or NVIDIA's own folder, queried with and then without the
// compute capability.
Json query_gpus(const GpuPlaces& places);

// The answer of this build.
Json gpu_info();

}  // namespace larkvane::desktop
