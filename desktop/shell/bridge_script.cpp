#include "shell/bridge_script.hpp"

namespace larkvane::shell {

std::string bridge_script(const std::string& asset_base) {
  // The base is the shell's own text (an address and a hex token), written as
  // a JSON string.
  std::string quoted = "\"";
  for (char c : asset_base) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return "window.__LARKVANE__ = Object.assign(window.__LARKVANE__ || {}, { assetBase: " + quoted + " });";
}

const char* const RECEIVE_BODY =
    "const bridge = window.__LARKVANE__;\n"
    "if (bridge && typeof bridge.receive === \"function\") bridge.receive(JSON.parse(message));";

}  // namespace larkvane::shell
