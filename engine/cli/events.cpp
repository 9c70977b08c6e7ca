#include "cli/events.hpp"

#include "modules/errors.hpp"

namespace larkvane::cli {

void emit(const Json&) { throw MissingComponent("events"); }
std::string event_line(const Json&) { throw MissingComponent("events"); }
std::string message(const std::exception& failure) { return failure.what(); }
int fail(const std::string&, const std::vector<std::pair<std::string, std::string>>&) { return 1; }
Json missing_package(const std::string&) { return Json::object(); }

}  // namespace larkvane::cli
