/*
 * Turns a file into the pixel arrays of an image job. read_upright reads, decodes and orients;
 * decode_input builds on it, saving the ICC profile and the alpha samples before to_rgb8 reduces
 * the pixels to three channels. to_float_rgb maps bytes to unit floats through a look-up table,
 * and profile_fits_rgb judges a profile by the signature in its header.
 */
#include "modules/image_shield/image_decode.hpp"

#include <cstring>

#include "modules/image_shield/orientation.hpp"
#include "modules/image_shield/quantise.hpp"

namespace larkvane::image_shield {

Decoded read_upright(const std::string& path) {
  std::vector<std::uint8_t> data = read_file(path);
  Decoded decoded = decode_any(data);
  data = {};
  decoded.pixels = orient(std::move(decoded.pixels), orientation_of(decoded.meta));
  return decoded;
}

Raster to_rgb8(Raster image) {
  if (image.channels == 3) return image;
  Raster out(image.height, image.width, 3);
  const std::size_t n = std::size_t(image.height) * std::size_t(image.width);
  const int c = image.channels;
  const std::uint8_t* src = image.data.data();
  std::uint8_t* dst = out.data.data();
  for (std::size_t i = 0; i < n; ++i, src += c, dst += 3) {
    if (c >= 3) {
      std::memcpy(dst, src, 3);
    } else {
      dst[0] = dst[1] = dst[2] = src[0];
    }
  }
  return out;
}

void to_float_rgb(const Raster& image, Image& out) {
  // A table look-up: a division per sample costs more than the rest of the
  // conversion.
  const float* scaled = unit_values().data();
  out.height = image.height;
  out.width = image.width;
  out.channels = 3;
  const std::size_t n = std::size_t(image.height) * std::size_t(image.width);
  out.data.resize(n * 3);
  const int c = image.channels;
  const std::uint8_t* src = image.data.data();
  float* dst = out.data.data();
  for (std::size_t i = 0; i < n; ++i, src += c, dst += 3) {
    if (c >= 3) {
      dst[0] = scaled[src[0]];
      dst[1] = scaled[src[1]];
      dst[2] = scaled[src[2]];
    } else {
      dst[0] = dst[1] = dst[2] = scaled[src[0]];
    }
  }
}

Image to_float_rgb(const Raster& image) {
  Image out;
  to_float_rgb(image, out);
  return out;
}

InputImage decode_input(const std::string& path) {
  Decoded decoded = read_upright(path);
  InputImage input;
  input.icc = std::move(decoded.meta.icc);
  const Raster& px = decoded.pixels;
  if (px.channels == 2 || px.channels == 4) {
    input.alpha = BasicPlane<std::uint8_t>(px.height, px.width);
    const std::size_t n = input.alpha.size();
    // Alpha is the last sample of each pixel: pixel 5 reads index 5 * 2 + 1 = 11 for grey with
    // alpha and 5 * 4 + 3 = 23 for RGBA.
    for (std::size_t i = 0; i < n; ++i) input.alpha.data[i] = px.data[i * px.channels + px.channels - 1];
  }
  // Must follow the alpha loop, since px refers to the pixels that are moved away here.
  input.rgb = to_rgb8(std::move(decoded.pixels));
  return input;
}

// A profile too short to hold the signature, an empty one included, passes as fitting.
bool profile_fits_rgb(const std::vector<std::uint8_t>& icc) {
  // Bytes 16 to 19 of the profile header hold the data colour space signature.
  if (icc.size() < 20) return true;
  return std::memcmp(icc.data() + 16, "RGB ", 4) == 0;
}

}  // namespace larkvane::image_shield
