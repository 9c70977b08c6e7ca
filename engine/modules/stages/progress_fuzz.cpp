// Feeds arbitrary text to the adapter progress-line reader: a line is a
// fraction in [0, 1] or skipped, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modules/stages/adapter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  if (const auto f = larkvane::stages::progress_fraction(line); f && !(*f >= 0.0 && *f <= 1.0)) std::abort();
  return 0;
}
