#pragma once
// The seeds of the cloaks' random generators, from texts.

#include <cstdint>
#include <string>

namespace larkvane {

// First 8 bytes of SHA-256 of the UTF-8 text, read little-endian.
std::uint64_t seed_from(const std::string& text);

}  // namespace larkvane
