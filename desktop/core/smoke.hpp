#pragma once
// `larkvane --smoke <result.json>`: the engine's self-test without a window,
// with the verdict written as one JSON object.

#include <filesystem>

#include "core/engine.hpp"

namespace larkvane::desktop {

// Runs the self-test in a fresh private temporary folder, writes the result file
// and returns true only when every check passed and the file was written.
bool smoke(const Engine& engine, const std::filesystem::path& result_path);

// Removes the smoke folders that runs killed before their end left in the
// system temporary folder (those of this user that no running smoke run
// holds). The smoke mode calls it first; the window's start does too.
void remove_stale_smoke_folders();

// The program's exit status for the smoke mode: 0 on success, else 1.
int run_smoke(const std::filesystem::path& result_path, const Engine& engine);

}  // namespace larkvane::desktop
