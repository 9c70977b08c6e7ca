// PNG through libpng. libpng reports errors by longjmp, so every libpng call
// runs inside a function whose setjmp point holds no C++ object that a jump
// would skip; the jump's message is turned into a DecodeError (or an OsError
// for a failed write) once the C stack frame is left.

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "modules/image_shield/codec.hpp"
#include "modules/image_shield/orientation.hpp"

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

}  // namespace

Decoded decode_png(std::span<const std::uint8_t> data) {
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

struct WriteContext {
  std::jmp_buf jump;
  char message[200] = "";
  std::FILE* file = nullptr;
  int write_errno = 0;
};

void write_to_file(png_structp png, png_bytep data, png_size_t length) {
  auto* ctx = static_cast<WriteContext*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, ctx->file) != length) {
    ctx->write_errno = errno ? errno : EIO;
    png_error(png, "write failed");
  }
}

void flush_file(png_structp) {}

[[noreturn]] void on_write_error(png_structp png, png_const_charp text) {
  auto* ctx = static_cast<WriteContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", text);
  std::longjmp(ctx->jump, 1);
}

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

struct WriteHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteHandles() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Rows are fetched into `row` one at a time; a throwing RowSource leaves
// through this frame normally, since it is called outside libpng.
bool write_png(WriteContext& ctx, WriteHandles& h, const EncodeInfo& target, const std::vector<std::uint8_t>& iccp_body,
               const RowSource& rows, std::uint8_t* row) {
  if (setjmp(ctx.jump)) return false;
  png_set_write_fn(h.png, &ctx, write_to_file, flush_file);
  png_set_IHDR(h.png, h.info, png_uint_32(target.width), png_uint_32(target.height), 8,
               target.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_unknown_chunk iccp{};
  if (!iccp_body.empty()) {
    std::memcpy(iccp.name, "iCCP", 5);
    iccp.data = const_cast<png_bytep>(iccp_body.data());
    iccp.size = iccp_body.size();
    iccp.location = PNG_HAVE_IHDR;
    static const png_byte name[] = "iCCP";
    png_set_keep_unknown_chunks(h.png, PNG_HANDLE_CHUNK_ALWAYS, name, 1);
    png_set_unknown_chunks(h.png, h.info, &iccp, 1);
  }
  png_write_info(h.png, h.info);
  for (int y = 0; y < target.height; ++y) {
    rows(y, row);
    png_write_row(h.png, row);
  }
  png_write_end(h.png, nullptr);
  return true;
}

}  // namespace

void encode_png(const std::string& path, const EncodeInfo& target, const RowSource& rows) {
  OutputFile file(path);
  WriteContext ctx;
  ctx.file = file.get();
  WriteHandles h;
  h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_write_error, on_warning);
  if (!h.png) throw std::bad_alloc();
  h.info = png_create_info_struct(h.png);
  if (!h.info) throw std::bad_alloc();
  std::vector<std::uint8_t> row(std::size_t(target.width) * std::size_t(target.channels));
  if (!write_png(ctx, h, target, deflate_profile(target.icc), rows, row.data())) {
    if (ctx.write_errno) throw OsError(ctx.write_errno, "write " + path);
    throw EngineError(std::string("PNG: ") + ctx.message);
  }
  file.close();
}

}  // namespace larkvane::image_shield
