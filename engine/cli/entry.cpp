#include "cli/entry.hpp"

namespace larkvane::cli {

int main(int, char**) { return 1; }

}  // namespace larkvane::cli
