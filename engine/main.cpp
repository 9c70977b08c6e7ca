/*
 * Passes the arguments to larkvane::cli::main and returns its result as the exit status.
 */
#include "cli/entry.hpp"

int main(int argc, char** argv) { return larkvane::cli::main(argc, argv); }
