// The image job: decode, cloak, research stages, encode, verify.
//
// The image is held as 8-bit samples: the decoded input, the cloaked output
// and the re-read file. Where no research stage runs, the cloak works on the
// bytes (FrameCloak::apply_8bit gives the bytes of the float cloak); research
// stages take and give float images, so a job with them cloaks in floats.
// The heavy steps run in bands of rows on every usable CPU and combine their
// bands in a way that does not depend on how many there are.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <mutex>

#include "modules/errors.hpp"
#include "modules/fft/fft.hpp"
#include "modules/image_shield/codec.hpp"
#include "modules/image_shield/frame_cloak.hpp"
#include "modules/image_shield/image_decode.hpp"
#include "modules/image_shield/image_shield.hpp"
#include "modules/image_shield/quantise.hpp"
#include "modules/image_shield/resample.hpp"
#include "modules/image_shield/research_stage.hpp"
#include "modules/image_shield/texture.hpp"
#include "modules/measures.hpp"
#include "modules/parallel.hpp"
#include "modules/pending_output.hpp"
#include "modules/stages/stage_plan.hpp"

namespace larkvane::image_shield {
namespace {

constexpr const char* JPEG_WARNING = "JPEG re-compression weakens the cloak \u2014 prefer Lossless (PNG).";

std::string output_ext(const std::string& src_ext, const std::string& fmt) {
  if (fmt == "lossless") return "png";
  if (src_ext == "png" || src_ext == "jpg") return src_ext;
  return "webp";
}

// Row bands of about a mebisample, at least one row.
int band_rows(int width) { return std::max(1, (1 << 20) / (3 * std::max(1, width))); }

std::size_t band_count(int height, int rows) { return std::size_t((height + rows - 1) / rows); }

// The RGB samples of row r of a raster with three or four channels.
const std::uint8_t* rgb_row(const Raster& image, int r, std::uint8_t* scratch) {
  if (image.channels == 3) return image.row(r);
  const std::uint8_t* in = image.row(r);
  for (int x = 0; x < image.width; ++x) std::copy_n(in + std::size_t(x) * 4, 3, scratch + std::size_t(x) * 3);
  return scratch;
}

// Writes the luma of row r of `image` (read as samples / 255).
SampleRows luma_rows(const Raster& image) {
  return [&image](int r, float* out) {
    std::vector<std::uint8_t> scratch(image.channels == 3 ? 0 : std::size_t(image.width) * 3);
    luma_of_row(rgb_row(image, r, scratch.data()), image.width, out);
  };
}

// log(|DFT| + 1e-6) of a plane.
std::vector<float> log_spectrum(const Image& plane) {
  PlaneD wide(plane.height, plane.width);
  std::copy(plane.data.begin(), plane.data.end(), wide.data.begin());
  fft::ComplexPlane spectrum = fft::fft2(wide);
  std::vector<float> out(spectrum.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(std::log(std::abs(spectrum.data[i]) + 1e-6));
  return out;
}

// The four metrics of the written image y against the decoded input x, both
// as samples / 255: PSNR over every sample, SSIM of the luma planes, the
// largest change in levels, and the shift between the log spectra of the
// luma planes brought to the working size.
void measure(const Raster& x, const Raster& y, WorkSize size, Json& metrics) {
  const int h = x.height, w = x.width;
  const int rows = band_rows(w);

  // How often each input sample met each output sample: PSNR and the largest
  // change follow from these exact counts whatever the bands.
  std::vector<std::uint64_t> pairs(256 * 256, 0);
  std::mutex lock;
  parallel_for(band_count(h, rows), [&](std::size_t band) {
    std::vector<std::uint32_t> counts(256 * 256, 0);
    std::vector<std::uint8_t> scratch(std::size_t(w) * 3);
    const int first = int(band) * rows;
    for (int r = first; r < std::min(h, first + rows); ++r) {
      const std::uint8_t* a = x.row(r);
      const std::uint8_t* b = rgb_row(y, r, scratch.data());
      for (std::size_t i = 0; i < std::size_t(w) * 3; ++i) ++counts[std::size_t(a[i]) * 256 + b[i]];
    }
    std::lock_guard guard(lock);
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] += counts[i];
  });
  // The largest |y − x| of single-precision samples, as comparing the float
  // images sample by sample finds it.
  const float* unit = unit_values().data();
  float largest = 0.0f;
  for (int u = 0; u < 256; ++u)
    for (int v = 0; v < 256; ++v)
      if (pairs[std::size_t(u) * 256 + std::size_t(v)] != 0) largest = std::max(largest, std::abs(unit[v] - unit[u]));

  const SampleRows lum_x = luma_rows(x), lum_y = luma_rows(y);
  std::vector<double> sums(static_cast<std::size_t>(h));
  constexpr int kSsimRows = 128;
  parallel_for(band_count(h, kSsimRows), [&](std::size_t band) {
    const int first = int(band) * kSsimRows;
    ssim_row_sums(h, w, lum_x, lum_y, 1.0, first, std::min(h, first + kSsimRows), sums.data() + first);
  });
  double ssim_total = 0.0;
  for (double s : sums) ssim_total += s;

  const Image small_x = resize_rows(h, w, 1, lum_x, size.width, size.height, Filter::Bilinear);
  const Image small_y = resize_rows(h, w, 1, lum_y, size.width, size.height, Filter::Bilinear);
  std::vector<float> spectra[2];
  parallel_for(2, [&](std::size_t i) { spectra[i] = log_spectrum(i == 0 ? small_x : small_y); });

  metrics["PSNR (dB)"] = psnr_of_pairs(pairs);
  metrics["SSIM"] = ssim_total / (double(h) * double(w));
  metrics["L\u221e (/255)"] = double(largest * 255.0f);
  metrics["Embedding shift"] = shift(spectra[0], spectra[1]);
}

void write_image(const std::string& path, const std::string& ext, const Raster& y,
                 const BasicPlane<std::uint8_t>& alpha, const std::vector<std::uint8_t>& icc) {
  const bool has_alpha = !alpha.data.empty();
  EncodeInfo target{y.width, y.height, has_alpha ? 4 : 3, profile_fits_rgb(icc) ? icc : std::vector<std::uint8_t>{}};
  RowSource rows = [&](int r, std::uint8_t* out) {
    const std::uint8_t* src = y.row(r);
    if (!has_alpha) {
      std::copy_n(src, y.row_stride(), out);
      return;
    }
    const std::uint8_t* a = alpha.row(r);
    for (int x = 0; x < y.width; ++x, src += 3, out += 4) {
      out[0] = src[0];
      out[1] = src[1];
      out[2] = src[2];
      out[3] = a[x];
    }
  };
  if (ext == "png") {
    encode_png(path, target, rows);
  } else if (ext == "jpg") {
    target.channels = 3;
    encode_jpeg(path, target, rows, 95, false);
  } else {
    encode_webp(path, target, rows);
  }
}

// to_byte() of every sample.
Raster quantised(const Image& y) {
  Raster out(y.height, y.width, 3);
  const int rows = band_rows(y.width);
  parallel_for(band_count(y.height, rows), [&](std::size_t band) {
    const int first = int(band) * rows;
    for (int r = first; r < std::min(y.height, first + rows); ++r) to_bytes(y.row(r), y.row_stride(), out.row(r));
  });
  return out;
}

InputImage decode(const ProtectArgs& args) {
  args.progress(3, "Decoding image");
  try {
    return decode_input(args.src);
  } catch (const std::exception& failure) {
    std::cerr << "image decoding failed: " << failure.what() << "\n";
    throw ValueError("could not decode image");
  }
}

// The image between the cloak and the research stages. The cloak works on the
// bytes, unless research stages follow: they take and give float images, so
// the cloak then works in floats too.
struct Cloaked {
  Raster bytes;
  Image x_unit;  // with research stages: the decoded image in floats
  Image y_unit;  // and the cloaked one
};

Cloaked cloak(const stages::JobPlan& plan, const ProtectArgs& args, const Raster& x) {
  const bool research = !plan.research.empty();
  Cloaked y;
  if (research) y.x_unit = to_float_rgb(x);
  if (plan.standard.empty()) {
    if (research) {
      y.y_unit = y.x_unit;
    } else {
      y.bytes = x;
    }
    return y;
  }
  args.progress(20, "Building target texture");
  const FrameCloak frame_cloak(plan.standard, args.target, plan.eps, x.height, x.width);
  args.progress(60, "Applying cloak");
  if (research) {
    y.y_unit = frame_cloak.apply(y.x_unit);
  } else {
    y.bytes = frame_cloak.apply_8bit(x, 0);
  }
  return y;
}

// The bytes of the image after the research stages.
Raster research(const stages::JobPlan& plan, const ProtectArgs& args, Cloaked y) {
  if (plan.research.empty()) return std::move(y.bytes);
  const Image result = run_research(plan, y.x_unit, std::move(y.y_unit), args.progress);
  y.x_unit = {};
  return quantised(result);
}

// Writes the protected file under its temporary name, with the input's alpha
// and colour profile.
PendingOutput encode(const ProtectArgs& args, Raster y, InputImage& input, ShieldResult& result) {
  const std::string ext = output_ext(args.ext, args.fmt);
  args.progress(85, "Encoding");
  result.output = "protected." + ext;
  PendingOutput file(args.out_dir, result.output);
  file.write([&] { write_image(file.path().string(), ext, y, input.alpha, input.icc); });
  if (ext == "jpg") result.warnings.push_back(JPEG_WARNING);
  input.alpha = {};
  return file;
}

// Reads the written file back, puts it in place and measures it against the input.
void verify(const ProtectArgs& args, const Raster& x, PendingOutput& file, ShieldResult& result) {
  args.progress(92, "Verifying");
  Raster y = read_upright(file.path().string()).pixels;
  if (y.height != x.height || y.width != x.width) throw EngineError("the written image has another size");
  file.commit();
  // The measures read the RGB samples of three or four channels where they are.
  if (y.channels < 3) y = to_rgb8(std::move(y));
  measure(x, y, work_size(x.height, x.width), result.metrics);
  result.read_back = std::move(y);
}

}  // namespace

ShieldResult protect(const ProtectArgs& args) {
  const stages::JobPlan plan = stages::plan_job("image", args);
  InputImage input = decode(args);
  Raster y = research(plan, args, cloak(plan, args, input.rgb));
  ShieldResult result;
  PendingOutput file = encode(args, std::move(y), input, result);
  verify(args, input.rgb, file, result);
  result.engine = plan.engine();
  return result;
}

}  // namespace larkvane::image_shield
