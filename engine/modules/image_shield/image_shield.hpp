#pragma once
// The image job: decode, cloak, research stages, encode, verify.

#include <string>

#include "modules/shield.hpp"

namespace larkvane::image_shield {

ShieldResult protect(const ProtectArgs& args);

// Stored width and height from the file's header (no orientation applied), no
// pixel decoded. Throws ValueError("could not decode image"), also past the
// decompression guard (more than 178,956,970 pixels).
struct ImageHeader {
  int width = 0;
  int height = 0;
};
ImageHeader read_image_header(const std::string& path, const std::string& ext);

}  // namespace larkvane::image_shield
