#pragma once
// The message that hands a drop on the window to the page.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace larkvane::shell {

// {"kind": "drop", "paths": every dropped path in order, "folders": those of
// them that name a folder}. The backend probes files only, so the page gives a
// folder a row message of its own instead of sending it to the probe, where one
// folder would fail the files dropped with it.
nlohmann::json drop_message(const std::vector<std::string>& paths);

}  // namespace larkvane::shell
