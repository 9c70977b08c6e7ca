#pragma once

namespace larkvane::cli {

// Runs every media type through its job module in a private temporary folder,
// emits one `selftest` event and returns the exit status.
int self_test();

}  // namespace larkvane::cli
