#pragma once
// The desktop window: one GTK window around a WebKitGTK web view that shows the
// embedded interface, serves it and the asset protocol, and bridges the page's
// calls to the backend and to the shell's own services.

#include <filesystem>
#include <string>
#include <vector>

namespace larkvane::shell {

inline constexpr const char* APP_ID = "studio.larkvane.Larkvane";
inline constexpr const char* APP_NAME = "Larkvane";

struct ShellOptions {
  bool automation = false;  // started by WebKit's WebDriver
};

// Runs the window's event loop; returns the process exit status.
int run_window(const std::string& program, const ShellOptions& options);

// The per-user cache and data folders named by the application identifier.
std::filesystem::path app_cache_dir();
std::filesystem::path app_data_dir();

}  // namespace larkvane::shell
