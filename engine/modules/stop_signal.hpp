#pragma once
// What SIGINT and SIGTERM do to the engine. The handler only records the
// signal and makes stop_fd() readable; the engine notices it at its next event
// line or at the wait it is blocked in, unwinds (children killed and reaped,
// temporary files and folders removed, nothing half-written left under a final
// name) and then ends by that same signal. A second signal ends it at once.

#include "base/child_process.hpp"

namespace larkvane {

// Thrown where the engine notices a stop signal. Deliberately not a
// std::exception, so that no handler that turns failures into error events
// takes it for one; only the entry point catches it.
struct Stopped {
  int signal;
};

// Installs the handlers, once, at the start of the process. A signal that the
// engine was started with ignored stays ignored.
void catch_stop_signals();

// The stop signal received, or 0.
int stop_signal() noexcept;

// Readable from the first stop signal on, for poll() beside the descriptors
// that a wait is for; -1 while no handler is installed.
int stop_fd() noexcept;

// Throws Stopped once a stop signal has arrived.
void throw_if_stopped();

// What cuts a wait on a child short at a stop signal: the check throws Stopped.
Interrupt stop_interrupt();

// Ends the process by the stop signal received, with its default action.
[[noreturn]] void end_by_stop_signal();

}  // namespace larkvane
