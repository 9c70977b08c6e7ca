#pragma once

#include <string>

namespace larkvane::cli {

// Writes the JPEG preview `thumb` of the protected file `output` for an image
// or a video; does nothing for any other kind. Throws on failure.
void write_thumb(const std::string& output, const std::string& thumb, const std::string& kind);

}  // namespace larkvane::cli
