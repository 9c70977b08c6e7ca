#pragma once
// Every failure of a command body is one text for the user. Failure carries it
// from where it arises to the dispatcher, which answers the call with it.

#include <stdexcept>
#include <string>

namespace larkvane::desktop {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's text for an error number: its message, then " (os error N)".
std::string system_text(int error_number);

// Throws Failure("<prefix>: <system text>").
[[noreturn]] void fail_os(const std::string& prefix, int error_number);

}  // namespace larkvane::desktop
