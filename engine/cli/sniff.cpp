/*
 * Defines sniff() so that a call throws MissingComponent without opening the path.
 */
#include "cli/sniff.hpp"

#include "modules/errors.hpp"

namespace larkvane::cli {

std::optional<MediaKind> sniff(const std::string&) { throw MissingComponent("sniff"); }

}  // namespace larkvane::cli
