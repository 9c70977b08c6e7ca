#pragma once
// The page side of the IPC bridge lives in the interface (src/services/bridge.ts):
// the page posts {"kind": "invoke" | "shell", "id", ...} objects to the script
// message handler "larkvane", and the shell hands it messages through
// window.__LARKVANE__.receive(message).

#include <string>

namespace larkvane::shell {

// Injected before the page's own scripts: tells the page the prefixes of the
// asset protocol's URLs and of the URLs of its own media (the guide's clips).
std::string bridge_script(const std::string& asset_base, const std::string& embedded_base);

// Run in the page for every message to it; `message` arrives as a string
// argument (a JSON text) and is parsed there, so no value ever becomes script.
extern const char* const RECEIVE_BODY;

}  // namespace larkvane::shell
