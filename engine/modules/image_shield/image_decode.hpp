#pragma once
// From a file to the arrays the image job works on: decoded by content,
// turned upright, split into float RGB and an optional 8-bit alpha plane.

#include <cstdint>
#include <string>
#include <vector>

#include "modules/array.hpp"
#include "modules/image_shield/codec.hpp"

namespace larkvane::image_shield {

struct InputImage {
  Raster rgb;                       // height × width × 3 samples
  BasicPlane<std::uint8_t> alpha;   // empty when the image has no alpha
  std::vector<std::uint8_t> icc;    // embedded profile, empty when none
};

// The file decoded by its content with its orientation applied.
Decoded read_upright(const std::string& path);

// The image job's decoding: alpha kept for images with an alpha channel
// (grey + alpha, RGBA, palette transparency), the profile kept raw.
InputImage decode_input(const std::string& path);

// Grey replicated into R, G and B, alpha dropped without compositing.
Raster to_rgb8(Raster image);
// Each sample divided by 255 in single precision.
Image to_float_rgb(const Raster& image);
// The same into `out`, reusing its storage.
void to_float_rgb(const Raster& image, Image& out);

// Whether an ICC profile may be written into an RGB file: profiles whose
// header names another colour space (grey, CMYK, ...) would make viewers
// misread the RGB samples.
bool profile_fits_rgb(const std::vector<std::uint8_t>& icc);

}  // namespace larkvane::image_shield
