#include "shell/bridge_script.hpp"

namespace larkvane::shell {

namespace {

// The shell's own text (an address and a hex token) as a JSON string.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

std::string bridge_script(const std::string& asset_base, const std::string& embedded_base) {
  return "window.__LARKVANE__ = Object.assign(window.__LARKVANE__ || {}, { assetBase: " + quoted(asset_base) +
         ", embeddedBase: " + quoted(embedded_base) + " });";
}

const char* const RECEIVE_BODY =
    "const bridge = window.__LARKVANE__;\n"
    "if (bridge && typeof bridge.receive === \"function\") bridge.receive(JSON.parse(message));";

}  // namespace larkvane::shell
