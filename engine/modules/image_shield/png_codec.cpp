// PNG: read through libpng, written by a banded encoder over zlib. libpng
// reports errors by longjmp, so every libpng call runs inside a function whose
// setjmp point holds no C++ object that a jump would skip; the jump's message
// is turned into a DecodeError once the C stack frame is left.

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "modules/image_shield/codec.hpp"
#include "modules/image_shield/orientation.hpp"
#include "modules/parallel.hpp"

namespace larkvane::image_shield {
namespace {

struct PngContext {
  std::jmp_buf jump;
  char message[200] = "";
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", text);
  std::longjmp(ctx->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (ctx->data.size() - ctx->offset < length) png_error(png, "truncated file");
  std::memcpy(out, ctx->data.data() + ctx->offset, length);
  ctx->offset += length;
}

// An iCCP body is a keyword, a zero byte, the method byte 0 and a zlib stream.
// Profiles past MAX_PROFILE are dropped rather than inflated.
constexpr std::size_t MAX_PROFILE = 16u << 20;

std::vector<std::uint8_t> inflate_profile(const png_byte* body, std::size_t size) {
  if (!body || size < 3) return {};
  const png_byte* end = body + size;
  const png_byte* zero = static_cast<const png_byte*>(std::memchr(body, 0, std::min<std::size_t>(size, 80)));
  if (!zero || end - zero < 2 || zero[1] != 0) return {};
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = const_cast<Bytef*>(zero + 2);
  z.avail_in = uInt(end - zero - 2);
  std::vector<std::uint8_t> out;
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < MAX_PROFILE) {
    std::size_t done = out.size();
    out.resize(done + 65536);
    z.next_out = out.data() + done;
    z.avail_out = 65536;
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return {};
  return out;
}

struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct Layout {
  png_uint_32 width = 0, height = 0;
  int channels = 0;
};

// Reads the chunks up to the first image data.
bool read_header(PngContext& ctx, ReadHandles& h, Layout& layout) {
  if (setjmp(ctx.jump)) return false;
  png_set_read_fn(h.png, &ctx, read_from_memory);
  // The profile is kept as raw bytes, unchecked: libpng's own handling
  // drops profiles that other readers accept.
  static const png_byte iccp[] = "iCCP";
  png_set_keep_unknown_chunks(h.png, PNG_HANDLE_CHUNK_ALWAYS, iccp, 1);
  png_set_benign_errors(h.png, 1);
  png_set_user_limits(h.png, 0x7fffffff, 0x7fffffff);
  png_read_info(h.png, h.info);
  layout.width = png_get_image_width(h.png, h.info);
  layout.height = png_get_image_height(h.png, h.info);
  return true;
}

// Sets up the transformations to 8-bit grey, grey + alpha, RGB or RGBA
// (libpng sizes its row buffers here, so only after the pixel count passed).
// Palette transparency becomes alpha; the single colour key of a grey or RGB
// image is ignored.
bool set_up_rows(PngContext& ctx, ReadHandles& h, Layout& layout) {
  if (setjmp(ctx.jump)) return false;
  int color = png_get_color_type(h.png, h.info);
  int depth = png_get_bit_depth(h.png, h.info);
  if (depth == 16) png_set_strip_16(h.png);
  if (color == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(h.png);
    if (png_get_valid(h.png, h.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(h.png);
  } else if (color == PNG_COLOR_TYPE_GRAY && depth < 8) {
    png_set_expand_gray_1_2_4_to_8(h.png);
  }
  png_set_interlace_handling(h.png);
  png_read_update_info(h.png, h.info);
  layout.channels = png_get_channels(h.png, h.info);
  return true;
}

bool read_pixels(PngContext& ctx, ReadHandles& h, png_bytepp rows) {
  if (setjmp(ctx.jump)) return false;
  png_read_image(h.png, rows);
  return true;
}

// The chunks after the image data (eXIf, text) are read for what they hold; a
// file that is damaged or cut only there still gives its image.
void read_trailer(PngContext& ctx, ReadHandles& h) {
  if (setjmp(ctx.jump)) return;
  png_read_end(h.png, h.info);
}

void collect_meta(ReadHandles& h, ImageMeta& meta) {
  png_unknown_chunkp chunks = nullptr;
  int chunk_count = png_get_unknown_chunks(h.png, h.info, &chunks);
  for (int i = 0; i < chunk_count && meta.icc.empty(); ++i)
    if (std::memcmp(chunks[i].name, "iCCP", 4) == 0) meta.icc = inflate_profile(chunks[i].data, chunks[i].size);
  png_uint_32 exif_length = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(h.png, h.info, &exif_length, &exif) && exif) meta.exif.assign(exif, exif + exif_length);
  png_textp text = nullptr;
  int count = 0;
  png_get_text(h.png, h.info, &text, &count);
  for (int i = 0; i < count; ++i) {
    std::string key = text[i].key ? text[i].key : "";
    std::string value = text[i].text ? std::string(text[i].text, text[i].text_length ? text[i].text_length
                                                                                       : text[i].itxt_length)
                                     : std::string();
    if (key == "XML:com.adobe.xmp" && meta.xmp.empty()) {
      meta.xmp = value;
    } else if (key == "Raw profile type exif" && meta.exif.empty()) {
      meta.exif = raw_profile_bytes(value);
    }
  }
}

// The Paeth predictor of the PNG filters: of a (left), b (above) and c (above
// left), the one nearest to a + b − c, the first of equals in that order.
std::uint8_t paeth_predictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return std::uint8_t(a);
  return std::uint8_t(pb <= pc ? b : c);
}

std::uint32_t get_u32(const std::uint8_t* at) {
  return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Undoes the filters of rows stored in place, each `n` bytes after its filter
// type byte, leaving the rows packed from the start of `buf`. A row is written
// no further than where its own bytes are read, so nothing is read after it
// was overwritten. False for an unknown filter type.
bool unfilter_in_place(std::uint8_t* buf, std::size_t rows, std::size_t n, std::size_t bpp) {
  const std::size_t left = std::min(bpp, n);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* src = buf + y * (n + 1);
    const std::uint8_t type = *src++;
    std::uint8_t* dst = buf + y * n;
    const std::uint8_t* up = y > 0 ? buf + (y - 1) * n : nullptr;
    switch (type) {
      case 0:
        std::memmove(dst, src, n);
        break;
      case 1:
        for (std::size_t i = 0; i < left; ++i) dst[i] = src[i];
        for (std::size_t i = bpp; i < n; ++i) dst[i] = std::uint8_t(src[i] + dst[i - bpp]);
        break;
      case 2:
        for (std::size_t i = 0; i < n; ++i) dst[i] = std::uint8_t(src[i] + (up ? up[i] : 0));
        break;
      case 3:
        for (std::size_t i = 0; i < left; ++i) dst[i] = std::uint8_t(src[i] + (up ? up[i] >> 1 : 0));
        for (std::size_t i = bpp; i < n; ++i) dst[i] = std::uint8_t(src[i] + ((dst[i - bpp] + (up ? up[i] : 0)) >> 1));
        break;
      case 4:
        for (std::size_t i = 0; i < left; ++i) dst[i] = std::uint8_t(src[i] + (up ? up[i] : 0));
        for (std::size_t i = bpp; i < n; ++i)
          dst[i] = std::uint8_t(src[i] + (up ? paeth_predictor(dst[i - bpp], up[i], up[i - bpp]) : dst[i - bpp]));
        break;
      default:
        return false;
    }
  }
  return true;
}

// The plain layout most PNGs have, and every one this program writes: 8 bits
// per sample, grey, grey + alpha, RGB or RGBA, not interlaced, and no chunk
// but the header, a colour profile, chunks that do not change the pixels, the
// image data and the end. Its image data is inflated in one go by libdeflate,
// about twice as fast as zlib, and unfiltered in place. Any other file, or
// anything here that does not check out, is left to libpng, so that its
// decisions and its errors stay the only ones.
std::optional<Decoded> decode_plain_png(std::span<const std::uint8_t> data) {
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data.size() < 8 || std::memcmp(data.data(), signature, 8) != 0) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<std::uint8_t> compressed;
  Decoded out;
  bool header = false, profile = false, image_data = false;
  for (std::size_t at = 8;;) {
    if (data.size() - at < 12) return std::nullopt;
    const std::uint32_t length = get_u32(data.data() + at);
    if (length > 0x7fffffffu || data.size() - at - 12 < length) return std::nullopt;
    const std::uint8_t* type = data.data() + at + 4;
    const std::uint8_t* body = type + 4;
    if (std::uint32_t(libdeflate_crc32(0, type, 4 + std::size_t(length))) != get_u32(body + length))
      return std::nullopt;
    const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
    at += 12 + std::size_t(length);
    if (!header) {
      if (!is("IHDR") || length != 13) return std::nullopt;
      header = true;
      width = get_u32(body);
      height = get_u32(body + 4);
      static const int channels_of[7] = {1, 0, 3, 0, 2, 0, 4};
      if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu || body[8] != 8 ||
          body[9] > 6 || channels_of[body[9]] == 0 || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return std::nullopt;
      channels = channels_of[body[9]];
    } else if (is("IDAT")) {
      image_data = true;
      compressed.insert(compressed.end(), body, body + length);
    } else if (is("IEND")) {
      if (!image_data) return std::nullopt;
      break;
    } else if (image_data) {
      return std::nullopt;
    } else if (is("iCCP") && !profile) {
      out.meta.icc = inflate_profile(body, length);
      profile = true;
    } else if (!is("pHYs") && !is("sRGB") && !is("gAMA") && !is("cHRM") && !is("tIME")) {
      return std::nullopt;
    }
  }
  check_pixel_count(width, height);

  const std::size_t n = std::size_t(width) * std::size_t(channels);
  const std::size_t filtered = std::size_t(height) * (n + 1);
  out.pixels.width = int(width);
  out.pixels.height = int(height);
  out.pixels.channels = channels;
  out.pixels.data.resize(filtered);
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
  if (!inflater) throw std::bad_alloc();
  std::size_t used = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), compressed.data(), compressed.size(), out.pixels.data.data(),
                                    filtered, &used, nullptr) != LIBDEFLATE_SUCCESS ||
      used != compressed.size())
    return std::nullopt;
  compressed = {};
  if (!unfilter_in_place(out.pixels.data.data(), height, n, std::size_t(channels))) return std::nullopt;
  out.pixels.data.resize(std::size_t(height) * n);
  return out;
}

}  // namespace

Decoded decode_png(std::span<const std::uint8_t> data) {
  if (std::optional<Decoded> plain = decode_plain_png(data)) return std::move(*plain);
  PngContext ctx;
  ctx.data = data;
  ReadHandles h;
  h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
  if (!h.png) throw std::bad_alloc();
  h.info = png_create_info_struct(h.png);
  if (!h.info) throw std::bad_alloc();

  Layout layout;
  if (!read_header(ctx, h, layout)) throw DecodeError(std::string("PNG: ") + ctx.message);
  check_pixel_count(layout.width, layout.height);
  if (!set_up_rows(ctx, h, layout)) throw DecodeError(std::string("PNG: ") + ctx.message);
  if (layout.channels < 1 || layout.channels > 4) throw DecodeError("PNG: unexpected channel count");

  Decoded out;
  out.pixels = Raster(int(layout.height), int(layout.width), layout.channels);
  std::vector<png_bytep> rows(layout.height);
  for (png_uint_32 y = 0; y < layout.height; ++y) rows[y] = out.pixels.row(int(y));
  if (!read_pixels(ctx, h, rows.data())) throw DecodeError(std::string("PNG: ") + ctx.message);
  read_trailer(ctx, h);
  collect_meta(h, out.meta);
  return out;
}

namespace {

// The writer. Rows are filtered as libpng does by default (per row the filter
// whose bytes, read as signed, have the smallest sum of magnitudes; the first
// of equals in the order None, Sub, Up, Average, Paeth) and compressed with
// libpng's zlib settings (level 6, Z_FILTERED, 32 KiB window). The rows are
// cut into bands of about a mebibyte of filtered bytes, each compressed on its
// own thread as raw deflate that starts from the 32 KiB of filtered bytes
// before it as preset dictionary and ends in a sync flush (the last in the
// final block). Joined in band order under one zlib header and the combined
// Adler-32 they are one zlib stream, the one a sequential encoder would write
// but for where its blocks end; the band size depends only on the row length,
// so the file is the same on any number of threads.

constexpr std::size_t kBandBytes = std::size_t(1) << 20;
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMaxChunk = std::size_t(1) << 20;
constexpr int kLevel = 6;

// The iCCP body for a profile, written as given: libpng would check it and
// refuse some that the source carried.
std::vector<std::uint8_t> deflate_profile(const std::vector<std::uint8_t>& icc) {
  if (icc.empty()) return {};
  static const char keyword[] = "ICC Profile";
  std::vector<std::uint8_t> body(keyword, keyword + sizeof keyword);  // keyword and its zero byte
  body.push_back(0);                                                   // deflate
  uLongf size = compressBound(uLong(icc.size()));
  std::size_t head = body.size();
  body.resize(head + size);
  if (compress2(body.data() + head, &size, icc.data(), uLong(icc.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::bad_alloc();
  body.resize(head + size);
  return body;
}

enum RowFilter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth };

// The row filtered with `filter` into out (n bytes); prev is the row above,
// zeros for the first row. Returns the sum of the magnitudes of the bytes.
std::size_t filter_row(RowFilter filter, const std::uint8_t* __restrict row, const std::uint8_t* __restrict prev,
                       std::size_t n, std::size_t bpp, std::uint8_t* __restrict out) {
  const std::size_t left = std::min(bpp, n);
  switch (filter) {
    case kNone:
      std::copy_n(row, n, out);
      break;
    case kSub:
      std::copy_n(row, left, out);
      for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(row[i] - row[i - bpp]);
      break;
    case kUp:
      for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(row[i] - prev[i]);
      break;
    case kAverage:
      for (std::size_t i = 0; i < left; ++i) out[i] = std::uint8_t(row[i] - (prev[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(row[i] - ((row[i - bpp] + prev[i]) >> 1));
      break;
    case kPaeth:
      for (std::size_t i = 0; i < left; ++i) out[i] = std::uint8_t(row[i] - prev[i]);
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = std::uint8_t(row[i] - paeth_predictor(row[i - bpp], prev[i], prev[i - bpp]));
      break;
  }
  std::size_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int v = std::int8_t(out[i]);
    sum += std::size_t(v < 0 ? -v : v);
  }
  return sum;
}

// Writes the filter type byte and the filtered row to out (n + 1 bytes);
// trial holds n bytes of scratch. A one-row image has no row above to use.
void filter_best(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                 bool single_row, std::uint8_t* out, std::uint8_t* trial) {
  std::size_t best = filter_row(kNone, row, prev, n, bpp, out + 1);
  out[0] = kNone;
  const RowFilter last = single_row ? kSub : kPaeth;
  for (int f = kSub; f <= last; ++f) {
    const std::size_t sum = filter_row(RowFilter(f), row, prev, n, bpp, trial);
    if (sum < best) {
      best = sum;
      out[0] = std::uint8_t(f);
      std::copy_n(trial, n, out + 1);
    }
  }
}

struct Band {
  std::vector<std::uint8_t> bytes;  // raw deflate
  std::uint32_t adler = 1;          // of the band's filtered bytes
  std::size_t length = 0;           // filtered bytes
  bool done = false;
};

struct Deflater {
  z_stream z{};
  Deflater() {
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&z); }
};

// Band `first`…`end` (rows), compressed after the filtered rows before it that
// fill the window.
void compress_band(const EncodeInfo& target, const RowSource& rows, int first, int end, Band& band) {
  const std::size_t n = std::size_t(target.width) * std::size_t(target.channels);
  const std::size_t line = n + 1;
  const int lead = first == 0 ? 0 : int(std::min<std::size_t>(std::size_t(first), (kWindow + line - 1) / line));
  const int from = first - lead;
  std::vector<std::uint8_t> filtered(std::size_t(end - from) * line);
  std::vector<std::uint8_t> prev(n, 0), row(n), trial(n);
  if (from > 0) rows(from - 1, prev.data());
  for (int y = from; y < end; ++y) {
    rows(y, row.data());
    filter_best(row.data(), prev.data(), n, std::size_t(target.channels), target.height == 1,
                filtered.data() + std::size_t(y - from) * line, trial.data());
    std::swap(row, prev);
  }

  const std::uint8_t* data = filtered.data() + std::size_t(lead) * line;
  const std::size_t length = std::size_t(end - first) * line;
  Deflater d;
  if (lead > 0) {
    const std::size_t dictionary = std::min(kWindow, std::size_t(lead) * line);
    if (deflateSetDictionary(&d.z, data - dictionary, uInt(dictionary)) != Z_OK) throw std::bad_alloc();
  }
  const bool last = end == target.height;
  band.bytes.resize(deflateBound(&d.z, uLong(length)) + 16);
  d.z.next_in = const_cast<Bytef*>(data);
  d.z.avail_in = uInt(length);
  d.z.next_out = band.bytes.data();
  d.z.avail_out = uInt(band.bytes.size());
  for (;;) {
    const int rc = deflate(&d.z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc == Z_STREAM_ERROR) throw EngineError("PNG: compression failed");
    if (last ? rc == Z_STREAM_END : d.z.avail_in == 0 && d.z.avail_out > 0) break;
    const std::size_t used = band.bytes.size() - d.z.avail_out;
    band.bytes.resize(band.bytes.size() * 2);
    d.z.next_out = band.bytes.data() + used;
    d.z.avail_out = uInt(band.bytes.size() - used);
  }
  band.bytes.resize(band.bytes.size() - d.z.avail_out);
  band.adler = std::uint32_t(adler32(1, data, uInt(length)));
  band.length = length;
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  at[0] = std::uint8_t(v >> 24);
  at[1] = std::uint8_t(v >> 16);
  at[2] = std::uint8_t(v >> 8);
  at[3] = std::uint8_t(v);
}

class ChunkWriter {
 public:
  ChunkWriter(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  void write(const char* type, const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8];
    put_u32(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = std::uint32_t(libdeflate_crc32(0, head + 4, 4));
    if (size > 0) crc = std::uint32_t(libdeflate_crc32(crc, data, size));
    std::uint8_t tail[4];
    put_u32(tail, crc);
    put(head, 8);
    put(data, size);
    put(tail, 4);
  }

 private:
  void put(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) throw OsError(errno ? errno : EIO, "write " + path_);
  }
  std::FILE* file_;
  std::string path_;
};

}  // namespace

void encode_png(const std::string& path, const EncodeInfo& target, const RowSource& rows) {
  if (target.width < 1 || target.height < 1) throw EngineError("PNG: the image has no pixels");
  if (target.channels != 3 && target.channels != 4) throw EngineError("PNG: only RGB or RGBA can be written");
  const std::vector<std::uint8_t> iccp = deflate_profile(target.icc);
  OutputFile file(path);
  ChunkWriter chunks(file.get(), path);
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::fwrite(signature, 1, 8, file.get()) != 8) throw OsError(errno ? errno : EIO, "write " + path);
  std::uint8_t ihdr[13] = {};
  put_u32(ihdr, std::uint32_t(target.width));
  put_u32(ihdr + 4, std::uint32_t(target.height));
  ihdr[8] = 8;
  ihdr[9] = target.channels == 4 ? 6 : 2;  // RGBA or RGB; deflate, adaptive filtering, no interlace
  chunks.write("IHDR", ihdr, sizeof ihdr);
  if (!iccp.empty()) chunks.write("iCCP", iccp.data(), iccp.size());

  const std::size_t line = std::size_t(target.width) * std::size_t(target.channels) + 1;
  const int band_rows = int(std::clamp<std::size_t>(kBandBytes / line, 1, std::size_t(target.height)));
  const std::size_t count = (std::size_t(target.height) + std::size_t(band_rows) - 1) / std::size_t(band_rows);
  std::vector<Band> bands(count);

  // Finished bands go out in order as soon as every band before them has, so
  // only the bands still waiting for an earlier one are held.
  std::mutex lock;
  std::size_t next = 0;
  std::uint32_t adler = 1;
  std::vector<std::uint8_t> idat;
  const auto flush_ready = [&] {
    while (next < count && bands[next].done) {
      Band& band = bands[next];
      idat.clear();
      if (next == 0) idat = {0x78, 0x9c};  // deflate, 32 KiB window, default level
      idat.insert(idat.end(), band.bytes.begin(), band.bytes.end());
      adler = std::uint32_t(adler32_combine(adler, band.adler, z_off_t(band.length)));
      if (next + 1 == count) {
        std::uint8_t trailer[4];
        put_u32(trailer, adler);
        idat.insert(idat.end(), trailer, trailer + 4);
      }
      for (std::size_t at = 0; at < idat.size(); at += kMaxChunk)
        chunks.write("IDAT", idat.data() + at, std::min(kMaxChunk, idat.size() - at));
      band = Band{};
      ++next;
    }
  };
  parallel_for(count, [&](std::size_t i) {
    const int first = int(i) * band_rows;
    Band band;
    compress_band(target, rows, first, std::min(target.height, first + band_rows), band);
    std::lock_guard guard(lock);
    bands[i] = std::move(band);
    bands[i].done = true;
    flush_ready();
  });
  chunks.write("IEND", nullptr, 0);
  file.close();
}

}  // namespace larkvane::image_shield
