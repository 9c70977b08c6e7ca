// Feeds arbitrary bytes to each image decoder and turns the result upright:
// every input must end in an image or a DecodeError, never a crash.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "modules/image_shield/codec.hpp"
#include "modules/image_shield/orientation.hpp"

using namespace larkvane::image_shield;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (auto decode : {decode_png, decode_jpeg, decode_webp}) {
    try {
      Decoded d = decode(bytes);
      Raster upright = orient(std::move(d.pixels), orientation_of(d.meta));
      (void)upright;
    } catch (const DecodeError&) {
    } catch (const std::bad_alloc&) {
    }
  }
  return 0;
}
