// The floor the image job is measured against: the same file decoded and
// written as PNG by the same codecs, nothing else.
// Usage: image_bare_bench INPUT OUTPUT.png

#include <iostream>

#include "modules/image_shield/codec.hpp"
#include "modules/image_shield/image_decode.hpp"

int main(int argc, char** argv) {
  using namespace larkvane::image_shield;
  if (argc != 3) {
    std::cerr << "usage: image_bare_bench INPUT OUTPUT.png\n";
    return 2;
  }
  const Raster image = to_rgb8(read_upright(argv[1]).pixels);
  encode_png(argv[2], {image.width, image.height, 3, {}}, [&](int y, std::uint8_t* row) {
    std::copy(image.row(y), image.row(y) + image.row_stride(), row);
  });
  return 0;
}
