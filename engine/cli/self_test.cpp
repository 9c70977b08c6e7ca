/*
 * Defines self_test() so that calling it throws MissingComponent and returns no status.
 */
#include "cli/self_test.hpp"

#include "modules/errors.hpp"

namespace larkvane::cli {

int self_test() { throw MissingComponent("self_test"); }

}  // namespace larkvane::cli
