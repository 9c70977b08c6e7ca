/*
 * Builds the text for a system error number and, given a prefix, throws it as a Failure.
 */
#include "core/failure.hpp"

#include <cstring>

namespace larkvane::desktop {

std::string system_text(int error_number) {
  return std::string(strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

void fail_os(const std::string& prefix, int error_number) { throw Failure(prefix + ": " + system_text(error_number)); }

}  // namespace larkvane::desktop
