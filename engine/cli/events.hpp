#pragma once
// The engine's output protocol: one JSON object per line on standard output,
// "event" first, pure ASCII, no NaN or infinity.

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "modules/shield.hpp"

namespace larkvane::cli {

// Writes one event line and flushes it; throws ValueError("Out of range float
// values are not JSON compliant: nan") and writes nothing when the object holds
// a non-finite number, and throws Stopped once a stop signal has arrived.
void emit(const Json& event);

// The event's text without writing it (same rules as emit).
std::string event_line(const Json& event);

// User-facing text of a failure: an operating-system failure (OsError, or a
// std::system_error such as a std::filesystem failure) gives only its system
// text, never its path; an empty text falls back to the failure kind's name.
std::string message(const std::exception& failure);

// Writes a diagnostic report of the failure to standard error (its kind and
// text, and for an operating-system failure its context); never to standard
// output.
void report_failure(const std::exception& failure);

// Emits {"event": "error", "error": text, extra...} and returns 1.
int fail(const std::string& text, const std::vector<std::pair<std::string, std::string>>& extra = {});

// The error event (not emitted) naming a component that cannot be found: the
// part of `name` before its first ".", or "unknown".
Json missing_package(const std::string& name);

}  // namespace larkvane::cli
