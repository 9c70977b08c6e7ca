// JPEG through libjpeg-turbo. libjpeg's default error handler ends the
// process, so its error_exit is replaced by a longjmp back into the frame that
// made the failing call; those frames hold no C++ object that a jump would
// skip. A premature end of data is an error here, not the warning libjpeg
// makes of it (which would pass off a grey-filled image as decoded).

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "modules/image_shield/codec.hpp"

namespace larkvane::image_shield {
namespace {

// on_error() casts the jpeg_error_mgr pointer held by libjpeg back to this struct, which works
// only while base is the first member.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

// Formats the text before jumping, while the codec state still holds the error. The message lives
// in the ErrorManager of the outer caller, so it can still be read after the jump.
[[noreturn]] void on_error(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  info->err->format_message(info, err->message);
  std::longjmp(err->jump, 1);
}

// Negative levels are warnings, the others trace output. Running out of data becomes an error;
// other warnings pass without being printed or counted.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) on_error(info);
}

// Has to run before jpeg_create_decompress() or jpeg_create_compress(), which can already report
// errors. jpeg_std_error() fills in the whole table, so the two replacements come after it.
ErrorManager* install(jpeg_common_struct* info, ErrorManager& err) {
  info->err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  return &err;
}

// `info` holds garbage until jpeg_create_decompress() has returned, and `created` keeps the
// destructor from destroying it before then. The object lives in the caller of the functions that
// call setjmp, so its fields keep their values across a jump.
struct Decompressor {
  jpeg_decompress_struct info;
  ErrorManager err;
  bool created = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// Reads the header only. setjmp returns 0 at first and 1 when on_error() jumps back, which gives
// the false result with the text in d.err.message.
bool start(Decompressor& d, std::span<const std::uint8_t> data) {
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.info);
  d.created = true;
  jpeg_mem_src(&d.info, data.data(), static_cast<unsigned long>(data.size()));
  // Markers are discarded unless asked for before jpeg_read_header(): APP1 carries EXIF and XMP,
  // APP2 the colour profile. 0xffff keeps them at full length.
  jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&d.info, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(&d.info, TRUE);
  return true;
}

bool begin(Decompressor& d) {
  // Sets the jump target anew, because the one from start() is dead once that function has
  // returned.
  if (setjmp(d.err.jump)) return false;
  // The output space must be chosen between reading the header and starting decompression. Grey
  // stays one channel. libjpeg turns YCCK into CMYK but not CMYK into RGB, so read_rows() does
  // that last step.
  switch (d.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      d.info.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      d.info.out_color_space = JCS_CMYK;
      break;
    default:
      d.info.out_color_space = JCS_RGB;
      break;
  }
  jpeg_start_decompress(&d.info);
  return true;
}

// Reads every scanline; CMYK rows go through `cmyk` and are converted to RGB.
bool read_rows(Decompressor& d, Raster& out, std::uint8_t* cmyk, bool adobe_inverted) {
  if (setjmp(d.err.jump)) return false;
  while (d.info.output_scanline < d.info.output_height) {
    JDIMENSION y = d.info.output_scanline;
    // Grey and RGB rows are decoded straight into the raster; only CMYK needs the row in between.
    JSAMPROW row = cmyk ? cmyk : out.row(int(y));
    jpeg_read_scanlines(&d.info, &row, 1);
    if (!cmyk) continue;
    std::uint8_t* dst = out.row(int(y));
    for (int x = 0; x < out.width; ++x) {
      const std::uint8_t* p = cmyk + 4 * x;
      // Pillow's CMYK to RGB: each of R, G, B is (255 − C)(255 − K)/255. An
      // Adobe-marked file stores the inverted values 255 − C and 255 − K.
      int k = adobe_inverted ? p[3] : 255 - p[3];
      for (int ch = 0; ch < 3; ++ch) {
        int v = adobe_inverted ? p[ch] : 255 - p[ch];
        // Divides by 255 with rounding, in integers. For v = 150 and k = 100, t is 15128, t >> 8
        // is 59 and (59 + 15128) >> 8 is 59; the exact value is 58.8, and a truncating division
        // would give 58.
        int t = v * k + 128;
        dst[3 * x + ch] = std::uint8_t(((t >> 8) + t) >> 8);
      }
    }
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

}  // namespace

Decoded decode_jpeg(std::span<const std::uint8_t> data) {
  if (data.empty()) throw DecodeError("JPEG: empty file");
  Decompressor d;
  install(reinterpret_cast<jpeg_common_struct*>(&d.info), d.err);
  if (!start(d, data)) throw DecodeError(std::string("JPEG: ") + d.err.message);
  // Checked on the header's claim, before the decoder and the raster allocate memory for that
  // size.
  check_pixel_count(d.info.image_width, d.info.image_height);

  Decoded out;
  // The first EXIF and the first XMP marker win. EXIF is kept with its six-byte "Exif" prefix,
  // while XMP loses its 29-byte identifier, 28 characters and a zero.
  for (jpeg_saved_marker_ptr m = d.info.marker_list; m; m = m->next) {
    const char* p = reinterpret_cast<const char*>(m->data);
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) {
      if (out.meta.exif.empty()) out.meta.exif.assign(m->data, m->data + m->data_length);
    } else if (m->marker == JPEG_APP0 + 1 && m->data_length >= 29 &&
               std::memcmp(p, "http://ns.adobe.com/xap/1.0/\0", 29) == 0) {
      if (out.meta.xmp.empty()) out.meta.xmp.assign(p + 29, m->data_length - 29);
    }
  }
  // Joins the profile from the APP2 markers saved in start(). The buffer comes from malloc and
  // belongs to the caller, hence the free().
  JOCTET* icc = nullptr;
  unsigned int icc_length = 0;
  if (jpeg_read_icc_profile(&d.info, &icc, &icc_length) && icc) {
    out.meta.icc.assign(icc, icc + icc_length);
    std::free(icc);
  }

  bool adobe_inverted = d.info.saw_Adobe_marker;
  if (!begin(d)) throw DecodeError(std::string("JPEG: ") + d.err.message);
  bool cmyk = d.info.out_color_space == JCS_CMYK;
  out.pixels = Raster(int(d.info.output_height), int(d.info.output_width), cmyk ? 3 : d.info.output_components);
  // Allocated here and not in read_rows(), where a jump would skip the vector's destructor.
  std::vector<std::uint8_t> cmyk_row(cmyk ? std::size_t(d.info.output_width) * 4 : 0);
  if (!read_rows(d, out.pixels, cmyk ? cmyk_row.data() : nullptr, adobe_inverted))
    throw DecodeError(std::string("JPEG: ") + d.err.message);
  return out;
}

namespace {

struct Compressor {
  jpeg_compress_struct info;
  ErrorManager err;
  bool created = false;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&info);
  }
};

// The row buffer and the compressor belong to encode_jpeg(), so a jump back here leaves their
// clean-up to that function.
bool compress(Compressor& c, std::FILE* file, const EncodeInfo& target, const RowSource& rows, std::uint8_t* row,
              int quality, bool subsample_chroma) {
  if (setjmp(c.err.jump)) return false;
  jpeg_create_compress(&c.info);
  c.created = true;
  jpeg_stdio_dest(&c.info, file);
  c.info.image_width = JDIMENSION(target.width);
  c.info.image_height = JDIMENSION(target.height);
  c.info.input_components = 3;
  c.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c.info);
  // Quality scales the standard tables; baseline keeps each entry within 1 … 255.
  jpeg_set_quality(&c.info, quality, TRUE);
  // The defaults store chroma at half the width and height; factors of 1 for every component keep
  // it at full size.
  if (!subsample_chroma) {
    for (int i = 0; i < c.info.num_components; ++i) {
      c.info.comp_info[i].h_samp_factor = 1;
      c.info.comp_info[i].v_samp_factor = 1;
    }
  }
  c.info.optimize_coding = FALSE;
  jpeg_start_compress(&c.info, TRUE);
  // The profile goes into APP2 markers, which must be written after jpeg_start_compress() and
  // before the first scanline.
  if (!target.icc.empty()) jpeg_write_icc_profile(&c.info, target.icc.data(), unsigned(target.icc.size()));
  // jpeg_write_scanlines() advances next_scanline, which ends the loop. It has taken the samples
  // by the time it returns, so one row buffer serves the whole image.
  while (c.info.next_scanline < c.info.image_height) {
    rows(int(c.info.next_scanline), row);
    JSAMPROW r = row;
    jpeg_write_scanlines(&c.info, &r, 1);
  }
  jpeg_finish_compress(&c.info);
  return true;
}

}  // namespace

void encode_jpeg(const std::string& path, const EncodeInfo& target, const RowSource& rows, int quality,
                 bool subsample_chroma) {
  // Checked before the file is opened, so a wrong channel count creates nothing on disk.
  if (target.channels != 3) throw EngineError("JPEG: only RGB can be written");
  OutputFile file(path);
  Compressor c;
  install(reinterpret_cast<jpeg_common_struct*>(&c.info), c.err);
  std::vector<std::uint8_t> row(std::size_t(target.width) * 3);
  // Cleared so that an older error number is not blamed on this write. After a failure, ferror()
  // separates a failed write from an error of libjpeg itself; EIO stands in when the stream failed
  // without setting errno.
  errno = 0;
  if (!compress(c, file.get(), target, rows, row.data(), quality, subsample_chroma)) {
    if (std::ferror(file.get())) throw OsError(errno ? errno : EIO, "write " + path);
    throw EngineError(std::string("JPEG: ") + c.err.message);
  }
  file.close();
}

}  // namespace larkvane::image_shield
