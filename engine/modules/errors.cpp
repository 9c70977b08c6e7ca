/*
 * Turns an error number and a context into one exception text.
 */
#include "modules/errors.hpp"

#include <cerrno>
#include <cstring>

namespace larkvane {

// The base is built first, so context is read before it is moved.
OsError::OsError(int error_number, std::string context)
    : EngineError(context + ": " + std::strerror(error_number)),
      error_number_(error_number),
      context_(std::move(context)) {}

std::string OsError::system_text() const { return std::strerror(error_number_); }

void throw_os_error(const std::string& context) { throw OsError(errno, context); }

}  // namespace larkvane
