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

void encode(const std::string& path, const std::string& ext, const Raster& y, const BasicPlane<std::uint8_t>& alpha,
            const std::vector<std::uint8_t>& icc) {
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

}  // namespace

ShieldResult protect(const ProtectArgs& args) {
  const stages::JobPlan plan = stages::plan_job("image", args);

  args.progress(3, "Decoding image");
  InputImage input;
  try {
    input = decode_input(args.src);
  } catch (const std::exception& failure) {
    std::cerr << "image decoding failed: " << failure.what() << "\n";
    throw ValueError("could not decode image");
  }
  const Raster& x = input.rgb;
  const int h = x.height, w = x.width;

  const std::vector<std::string>& std_methods = plan.standard;
  const bool research = !plan.research.empty();

  std::vector<std::string> warnings;
  Raster y;
  Image x_unit, y_unit;  // research stages only
  if (research) x_unit = to_float_rgb(x);
  if (!std_methods.empty()) {
    args.progress(20, "Building target texture");
    FrameCloak cloak(std_methods, args.target, plan.eps, h, w);
    args.progress(60, "Applying cloak");
    if (research) {
      y_unit = cloak.apply(x_unit);
    } else {
      y = cloak.apply_8bit(x, 0);
    }
  }
  if (research) {
    if (std_methods.empty()) y_unit = x_unit;
    y_unit = run_research(plan, x_unit, std::move(y_unit), args.progress);
    x_unit = {};
    y = quantised(y_unit);
    y_unit = {};
  } else if (std_methods.empty()) {
    y = x;
  }

  const std::string ext = output_ext(args.ext, args.fmt);
  args.progress(85, "Encoding");
  const std::string name = "protected." + ext;
  PendingOutput output(args.out_dir, name);
  output.write([&] { encode(output.path().string(), ext, y, input.alpha, input.icc); });
  if (ext == "jpg") warnings.push_back(JPEG_WARNING);
  y = {};
  input.alpha = {};

  args.progress(92, "Verifying");
  Raster y_out = read_upright(output.path().string()).pixels;
  if (y_out.height != h || y_out.width != w) throw EngineError("the written image has another size");
  output.commit();
  // The measures read the RGB samples of three or four channels where they are.
  if (y_out.channels < 3) y_out = to_rgb8(std::move(y_out));

  ShieldResult result;
  result.output = name;
  measure(x, y_out, work_size(h, w), result.metrics);
  result.read_back = std::move(y_out);
  result.engine = plan.engine();
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace larkvane::image_shield
