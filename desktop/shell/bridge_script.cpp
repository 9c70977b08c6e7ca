#include "shell/bridge_script.hpp"

namespace larkvane::shell {

const char* const BRIDGE_SCRIPT =
    "window.__LARKVANE__ = Object.assign(window.__LARKVANE__ || {}, { assetBase: \"asset://localhost/\" });";

const char* const RECEIVE_BODY =
    "const bridge = window.__LARKVANE__;\n"
    "if (bridge && typeof bridge.receive === \"function\") bridge.receive(JSON.parse(message));";

}  // namespace larkvane::shell
