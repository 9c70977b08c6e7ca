#pragma once

#include <cstdint>
#include <string>

#include "modules/array.hpp"

namespace larkvane::cli {

// Writes the JPEG preview `thumb` of the protected file `output` for an image
// or a video; does nothing for any other kind. An image job's pixels already
// read back from `output` may be passed as `decoded` (8-bit, three or four
// channels) so that the file is not decoded again. Throws on failure.
void write_thumb(const std::string& output, const std::string& thumb, const std::string& kind,
                 const BasicImage<std::uint8_t>& decoded = {});

}  // namespace larkvane::cli
