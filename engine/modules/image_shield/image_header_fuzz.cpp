// Image headers from arbitrary bytes: the first byte picks the format, the rest
// is the file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "modules/errors.hpp"
#include "modules/image_shield/image_shield.hpp"
#include "modules/temp_dir.hpp"

namespace {

const std::string& input_path() {
  static larkvane::TempDir dir("lv-image-header-fuzz-");
  static const std::string path = (dir.path() / "input").string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kExts[] = {"png", "jpg", "webp"};
  const char* ext = kExts[data[0] % 3];
  const std::string& path = input_path();
  // A fresh file each time: truncating one in place makes ext4 flush it on close.
  std::remove(path.c_str());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  try {
    const larkvane::image_shield::ImageHeader header = larkvane::image_shield::read_image_header(path, ext);
    if (header.width <= 0 || header.height <= 0 ||
        std::int64_t(header.width) * std::int64_t(header.height) > 178956970)
      __builtin_trap();
  } catch (const larkvane::ValueError&) {
  }
  return 0;
}
