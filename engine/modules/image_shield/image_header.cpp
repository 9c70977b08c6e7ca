// Stored image size from the file's header, read with the format's own library
// and without decoding a pixel. Every failure is the one user message "could not
// decode image"; the libraries' own diagnostics are kept off standard error.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <jpeglib.h>
#include <png.h>
#include <webp/demux.h>

#include "modules/errors.hpp"
#include "modules/image_shield/image_shield.hpp"

namespace larkvane::image_shield {
namespace {

// The decompression guard of the image job's decoder: larger headers are
// refused, and above half of that only a warning is written.
constexpr std::int64_t kWarnPixels = 89478485;
constexpr std::int64_t kMaxPixels = 2 * kWarnPixels;

[[noreturn]] void undecodable() { throw ValueError("could not decode image"); }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const std::string& path) {
  File f(std::fopen(path.c_str(), "rbe"));
  if (!f) undecodable();
  return f;
}

// libpng reports errors by longjmp to png_jmpbuf; the handler only keeps the
// message off standard error.
void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet_warning(png_structp, png_const_charp) {}

// Reads the chunks before the image data, as the decoder does when it opens a
// file. No C++ object with a destructor lives across the setjmp.
bool png_size(std::FILE* f, png_uint_32* width, png_uint_32* height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // The file format allows sides up to 2³¹ − 1; libpng's default of a million is
  // tighter than the pixel guard that decides here.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_init_io(png, f);
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// libjpeg's default error handler ends the process; this one jumps back.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpeg_quiet_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
void jpeg_quiet_message(j_common_ptr) {}

bool jpeg_size(std::FILE* f, JDIMENSION* width, JDIMENSION* height) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_quiet_exit;
  errors.mgr.output_message = jpeg_quiet_message;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  *width = cinfo.image_width;
  *height = cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// A read-only mapping of the whole file: the demuxer checks every chunk of the
// container (frames of an animation included) but decodes none.
class Mapping {
 public:
  explicit Mapping(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) undecodable();
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
      ::close(fd);
      undecodable();
    }
    size_ = std::size_t(st.st_size);
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) undecodable();
    data_ = static_cast<const std::uint8_t*>(p);
  }
  ~Mapping() { ::munmap(const_cast<std::uint8_t*>(data_), size_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

ImageHeader webp_size(const std::string& path) {
  const Mapping file(path);
  const WebPData data{file.data(), file.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) undecodable();
  const std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPDemuxDelete(demux);
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) undecodable();
  return {int(width), int(height)};
}

ImageHeader guarded(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) undecodable();
  const std::int64_t pixels = std::int64_t(width) * std::int64_t(height);
  if (pixels > kMaxPixels) undecodable();
  if (pixels > kWarnPixels)
    std::fprintf(stderr, "larkvane-engine: warning: image of %lld pixels exceeds %lld pixels, decoding needs much memory\n",
                 static_cast<long long>(pixels), static_cast<long long>(kWarnPixels));
  return {int(width), int(height)};
}

}  // namespace

ImageHeader read_image_header(const std::string& path, const std::string& ext) {
  if (ext == "png") {
    const File f = open_file(path);
    png_uint_32 width = 0, height = 0;
    if (!png_size(f.get(), &width, &height)) undecodable();
    return guarded(width, height);
  }
  if (ext == "jpg") {
    const File f = open_file(path);
    JDIMENSION width = 0, height = 0;
    if (!jpeg_size(f.get(), &width, &height)) undecodable();
    return guarded(width, height);
  }
  if (ext == "webp") {
    const ImageHeader size = webp_size(path);
    return guarded(std::uint64_t(size.width), std::uint64_t(size.height));
  }
  undecodable();
}

}  // namespace larkvane::image_shield
