#pragma once
// Still-image decoders and encoders over 8-bit interleaved rasters. Decoders
// read from memory, refuse oversized images from the header before any pixel
// is allocated, and throw DecodeError; encoders take their rows from a
// callback so that no full-size 8-bit copy of the output is needed.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "modules/array.hpp"
#include "modules/errors.hpp"

namespace larkvane::image_shield {

using Raster = BasicImage<std::uint8_t>;

// More pixels than this are refused (twice the usual decompression-bomb limit).
inline constexpr std::uint64_t MAX_PIXELS = 178'956'970;

// A failure to read an image; its text is a diagnostic, not a user message.
class DecodeError : public EngineError {
 public:
  using EngineError::EngineError;
  const char* kind() const noexcept override { return "DecodeError"; }
};

// Metadata a decoder found, raw.
struct ImageMeta {
  std::vector<std::uint8_t> icc;   // embedded ICC profile
  std::vector<std::uint8_t> exif;  // EXIF block, with or without its "Exif\0\0" prefix
  std::string xmp;                 // XMP packet text
};

// A decoded still image: channels 1 (grey), 2 (grey + alpha), 3 (RGB) or
// 4 (RGBA), 8 bits per sample, as stored (no orientation applied).
struct Decoded {
  Raster pixels;
  ImageMeta meta;
};

// Throws DecodeError when width × height passes MAX_PIXELS or a side is not positive.
void check_pixel_count(std::uint64_t width, std::uint64_t height);

Decoded decode_png(std::span<const std::uint8_t> data);
Decoded decode_jpeg(std::span<const std::uint8_t> data);
// The first frame of an animation, composited on its canvas.
Decoded decode_webp(std::span<const std::uint8_t> data);
// By content (the engine's sniff); DecodeError for an unknown format.
Decoded decode_any(std::span<const std::uint8_t> data);

// Fills `row` (width × channels bytes) with row y. The JPEG and WEBP encoders
// ask for each row once, in order; the PNG encoder asks from several threads at
// once, in any order and for some rows twice, so its source must only read.
using RowSource = std::function<void(int y, std::uint8_t* row)>;

struct EncodeInfo {
  int width = 0;
  int height = 0;
  int channels = 3;                // 3 (RGB) or 4 (RGBA; not for JPEG)
  std::vector<std::uint8_t> icc;   // written when not empty
};

// 8-bit PNG, libpng's default filtering and compression, iCCP when a profile is
// given, no other ancillary chunk; compressed on every usable CPU, the same
// bytes on any number of them.
void encode_png(const std::string& path, const EncodeInfo& target, const RowSource& rows);
// Baseline JPEG, quality `quality`, chroma 4:4:4 or the encoder's 4:2:0, standard
// Huffman tables, ICC profile in APP2 markers when given.
void encode_jpeg(const std::string& path, const EncodeInfo& target, const RowSource& rows, int quality,
                 bool subsample_chroma);
// Lossless WEBP, quality 80, method 4, ICC profile in its ICCP chunk when given.
void encode_webp(const std::string& path, const EncodeInfo& target, const RowSource& rows);

// Reads a whole file; OsError when it cannot be read.
std::vector<std::uint8_t> read_file(const std::string& path);

// A file opened for writing; close() reports a failed write or close as an
// OsError, the destructor closes it silently.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  std::FILE* get() const { return file_; }
  void close();

 private:
  std::FILE* file_;
  std::string path_;
};

}  // namespace larkvane::image_shield
