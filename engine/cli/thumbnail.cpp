#include "cli/thumbnail.hpp"

#include "modules/errors.hpp"

namespace larkvane::cli {

void write_thumb(const std::string&, const std::string&, const std::string&) { throw MissingComponent("thumbnail"); }

}  // namespace larkvane::cli
