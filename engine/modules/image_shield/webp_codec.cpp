// WEBP through libwebp: the decoder, the demuxer for metadata chunks and the
// frames of an animation, the lossless encoder and the muxer for the ICC profile.

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "modules/image_shield/codec.hpp"

namespace larkvane::image_shield {
namespace {

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// Copies the first chunk with this four-character code, so the result does not depend on the
// demuxer's lifetime; a file without such a chunk gives an empty vector.
std::vector<std::uint8_t> chunk(WebPDemuxer* demux, const char* fourcc) {
  WebPChunkIterator it;
  std::vector<std::uint8_t> bytes;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) bytes.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);
  return bytes;
}

}  // namespace

Decoded decode_webp(std::span<const std::uint8_t> data) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) throw DecodeError("WEBP: bad header");
  check_pixel_count(std::uint64_t(features.width), std::uint64_t(features.height));

  // A borrowed view: the demuxer reads from the caller's bytes, which must stay in place until it
  // is deleted.
  WebPData webp_data{data.data(), data.size()};
  Decoded out;
  // A null demuxer is tolerated for a still image, which then just has no metadata; an animation
  // cannot go on without one.
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&webp_data));
  if (demux) {
    out.meta.icc = chunk(demux.get(), "ICCP");
    out.meta.exif = chunk(demux.get(), "EXIF");
    std::vector<std::uint8_t> xmp = chunk(demux.get(), "XMP ");
    out.meta.xmp.assign(xmp.begin(), xmp.end());
  }

  const int channels = features.has_alpha ? 4 : 3;
  if (!features.has_animation) {
    out.pixels = Raster(features.height, features.width, channels);
    std::uint8_t* buf = out.pixels.data.data();
    int stride = int(out.pixels.row_stride());
    const std::uint8_t* ok = channels == 4 ? WebPDecodeRGBAInto(data.data(), data.size(), buf, out.pixels.size(), stride)
                                           : WebPDecodeRGBInto(data.data(), data.size(), buf, out.pixels.size(), stride);
    if (!ok) throw DecodeError("WEBP: cannot decode image data");
    return out;
  }

  // The first frame of an animation lies on a transparent black canvas; it is
  // decoded straight into its place there, which is what an animation
  // decoder shows first, without that decoder's two extra canvases.
  if (!demux) throw DecodeError("WEBP: cannot read animation");
  const std::uint32_t canvas_w = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t canvas_h = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  check_pixel_count(canvas_w, canvas_h);
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) throw DecodeError("WEBP: animation without frames");
  // Releases the iterator on the throws below as well. Declared after the demuxer, it is destroyed
  // before it.
  struct FrameRelease {
    WebPIterator* it;
    ~FrameRelease() { WebPDemuxReleaseIterator(it); }
  } release{&frame};
  // The sums are taken in 64 bits so they cannot wrap. On a canvas 400 wide, offset 100 with width
  // 300 fits exactly, and width 301 is refused.
  if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
      std::uint64_t(frame.x_offset) + std::uint64_t(frame.width) > canvas_w ||
      std::uint64_t(frame.y_offset) + std::uint64_t(frame.height) > canvas_h)
    throw DecodeError("WEBP: first frame outside the canvas");
  // Pixels outside the frame's rectangle keep what the constructor put there, since only that
  // rectangle is written afterwards.
  out.pixels = Raster(int(canvas_h), int(canvas_w), channels);
  const std::size_t stride = out.pixels.row_stride();
  std::uint8_t* at = out.pixels.row(frame.y_offset) + std::size_t(frame.x_offset) * std::size_t(channels);
  // The last row counts only the frame's own bytes. With a stride of 400, a 20 × 10 frame in four
  // channels has 400 · 9 + 80 = 3680; ten full strides would run past the buffer for a frame at
  // the bottom with a horizontal offset.
  const std::size_t room = stride * std::size_t(frame.height - 1) + std::size_t(frame.width) * std::size_t(channels);
  const std::uint8_t* ok =
      channels == 4 ? WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, at, room, int(stride))
                    : WebPDecodeRGBInto(frame.fragment.bytes, frame.fragment.size, at, room, int(stride));
  if (!ok) throw DecodeError("WEBP: cannot decode first frame");
  return out;
}

namespace {

struct Picture {
  WebPPicture pic;
  Picture() { WebPPictureInit(&pic); }
  ~Picture() { WebPPictureFree(&pic); }
};

struct Writer {
  WebPMemoryWriter mem;
  Writer() { WebPMemoryWriterInit(&mem); }
  ~Writer() { WebPMemoryWriterClear(&mem); }
};

struct MuxDeleter {
  void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

struct Assembled {
  WebPData data;
  Assembled() { WebPDataInit(&data); }
  ~Assembled() { WebPDataClear(&data); }
};

}  // namespace

// Pulls the rows from top to bottom into an ARGB picture and encodes it in memory. The output file
// is opened only once encoding and any profile step have succeeded.
void encode_webp(const std::string& path, const EncodeInfo& target, const RowSource& rows) {
  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 80.0f)) throw EngineError("WEBP: encoder unavailable");
  config.lossless = 1;
  // In lossless mode this sets the compression effort, not the fidelity of the pixels.
  config.quality = 80.0f;
  config.method = 4;
  // Lets the encoder alter the colour under fully transparent pixels, so those values may not
  // survive a round trip.
  config.exact = 0;

  Picture picture;
  // Must be set before the allocation, which picks the ARGB or YUV buffers by it.
  picture.pic.use_argb = 1;
  picture.pic.width = target.width;
  picture.pic.height = target.height;
  if (!WebPPictureAlloc(&picture.pic)) throw std::bad_alloc();
  std::vector<std::uint8_t> row(std::size_t(target.width) * std::size_t(target.channels));
  for (int y = 0; y < target.height; ++y) {
    rows(y, row.data());
    // argb_stride counts pixels, not bytes.
    std::uint32_t* dst = picture.pic.argb + std::size_t(y) * std::size_t(picture.pic.argb_stride);
    for (int x = 0; x < target.width; ++x) {
      const std::uint8_t* p = row.data() + std::size_t(x) * target.channels;
      std::uint32_t a = target.channels == 4 ? p[3] : 255u;
      // Three-channel bytes 12 34 56 (hex) become 0xFF123456.
      dst[x] = a << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
  }

  Writer writer;
  picture.pic.writer = WebPMemoryWrite;
  picture.pic.custom_ptr = &writer.mem;
  if (!WebPEncode(&config, &picture.pic)) {
    if (picture.pic.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
    throw EngineError("WEBP: encoding failed (" + std::to_string(int(picture.pic.error_code)) + ")");
  }

  const std::uint8_t* bytes = writer.mem.mem;
  std::size_t size = writer.mem.size;
  // Declared outside the block because bytes may point into it until the write is done.
  Assembled assembled;
  if (!target.icc.empty()) {
    WebPData image{writer.mem.mem, writer.mem.size};
    // The 0 means no copy: the mux refers to the writer's buffer, which must outlive it.
    // Assembling allocates a separate result.
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&image, 0));
    WebPData icc{target.icc.data(), target.icc.size()};
    if (!mux || WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux.get(), &assembled.data) != WEBP_MUX_OK)
      throw EngineError("WEBP: cannot attach the colour profile");
    bytes = assembled.data.bytes;
    size = assembled.data.size;
  }

  OutputFile file(path);
  // A short write need not set errno, hence the fallback to EIO.
  if (std::fwrite(bytes, 1, size, file.get()) != size) throw OsError(errno ? errno : EIO, "write " + path);
  file.close();
}

}  // namespace larkvane::image_shield
