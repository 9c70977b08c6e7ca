#include "cli/probe.hpp"

#include "modules/errors.hpp"

namespace larkvane::cli {

Json probe_file(const std::string&) { throw MissingComponent("probe"); }

}  // namespace larkvane::cli
