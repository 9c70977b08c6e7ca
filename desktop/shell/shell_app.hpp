#pragma once
// The desktop window's life: one GTK application whose main window holds a
// WebKitGTK web view on the embedded interface, from the start of the event
// loop to the end of every engine run when it stops.

#include <string>

namespace larkvane::shell {

inline constexpr const char* APP_ID = "studio.larkvane.Larkvane";
inline constexpr const char* APP_NAME = "Larkvane";

struct ShellOptions {
  bool automation = false;  // started by WebKit's WebDriver
};

// Runs the window's event loop; returns the process exit status.
int run_window(const std::string& program, const ShellOptions& options);

}  // namespace larkvane::shell
