#pragma once
// The engine's failure kinds. Each is thrown where it arises; the entry point and
// the job runner turn it into one `error` event (see cli/events.hpp: message()).

#include <stdexcept>
#include <string>

namespace larkvane {

// Base of every failure the engine raises itself. kind() is the name that a
// failure with an empty text falls back to.
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* kind() const noexcept { return "EngineError"; }
};

// An invalid command line or job option; the text follows "invalid arguments: ".
class BadArgs : public EngineError {
 public:
  using EngineError::EngineError;
  const char* kind() const noexcept override { return "BadArgs"; }
};

// A failure whose text is the user message ("could not decode image").
class ValueError : public EngineError {
 public:
  using EngineError::EngineError;
  const char* kind() const noexcept override { return "ValueError"; }
};

// A file that the engine's caps refuse, or that the video probe cannot read.
// Reported with "code": "limit" by the probe mode and the job runner's pre-check.
class LimitError : public ValueError {
 public:
  using ValueError::ValueError;
  const char* kind() const noexcept override { return "LimitError"; }
};

// An operating-system failure. Only the system text for the error number reaches
// the user; `context` (which may name a path) goes to standard error at most.
class OsError : public EngineError {
 public:
  OsError(int error_number, std::string context);
  int error_number() const noexcept { return error_number_; }
  const std::string& context() const noexcept { return context_; }
  // strerror() of the error number, e.g. "No such file or directory".
  std::string system_text() const;
  const char* kind() const noexcept override { return "OSError"; }

 private:
  int error_number_;
  std::string context_;
};

// Throws OsError for the current errno.
[[noreturn]] void throw_os_error(const std::string& context);

// A component of the engine that is not part of this build.
class MissingComponent : public EngineError {
 public:
  explicit MissingComponent(std::string name)
      : EngineError("missing component " + name), name_(std::move(name)) {}
  const std::string& name() const noexcept { return name_; }
  const char* kind() const noexcept override { return "ModuleNotFoundError"; }

 private:
  std::string name_;
};

}  // namespace larkvane
