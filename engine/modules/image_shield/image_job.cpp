// The image job: decode, cloak, research stages, encode, verify.

#include <algorithm>
#include <cmath>
#include <iostream>

#include "modules/errors.hpp"
#include "modules/fft.hpp"
#include "modules/image_shield/codec.hpp"
#include "modules/image_shield/frame_cloak.hpp"
#include "modules/image_shield/image_decode.hpp"
#include "modules/image_shield/image_shield.hpp"
#include "modules/image_shield/quantise.hpp"
#include "modules/image_shield/resample.hpp"
#include "modules/image_shield/texture.hpp"
#include "modules/measures.hpp"
#include "modules/pending_output.hpp"
#include "modules/stages/catalog.hpp"
#include "modules/stages/research.hpp"

namespace larkvane::image_shield {
namespace {

constexpr const char* JPEG_WARNING = "JPEG re-compression weakens the cloak \u2014 prefer Lossless (PNG).";

std::string output_ext(const std::string& src_ext, const std::string& fmt) {
  if (fmt == "lossless") return "png";
  if (src_ext == "png" || src_ext == "jpg") return src_ext;
  return "webp";
}

// log(|DFT| + 1e-6) of the luma plane brought to the working size.
std::vector<float> log_spectrum(const Plane& lum, WorkSize size) {
  const Plane small = resize(lum, size.width, size.height, Filter::Bilinear);
  PlaneD wide(small.height, small.width);
  std::copy(small.data.begin(), small.data.end(), wide.data.begin());
  fft::ComplexPlane spectrum = fft::fft2(wide);
  std::vector<float> out(spectrum.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(std::log(std::abs(spectrum.data[i]) + 1e-6));
  return out;
}

float largest_difference(const Image& a, const Image& b) {
  float worst = 0.0f;
  for (std::size_t i = 0; i < a.data.size(); ++i) worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
  return worst;
}

void encode(const std::string& path, const std::string& ext, const Image& y, const BasicPlane<std::uint8_t>& alpha,
            const std::vector<std::uint8_t>& icc) {
  const bool has_alpha = !alpha.data.empty();
  EncodeInfo target{y.width, y.height, has_alpha ? 4 : 3, profile_fits_rgb(icc) ? icc : std::vector<std::uint8_t>{}};
  RowSource rows = [&](int r, std::uint8_t* out) {
    const float* src = y.row(r);
    if (!has_alpha) {
      to_bytes(src, y.row_stride(), out);
      return;
    }
    const std::uint8_t* a = alpha.row(r);
    for (int x = 0; x < y.width; ++x, src += 3, out += 4) {
      out[0] = to_byte(src[0]);
      out[1] = to_byte(src[1]);
      out[2] = to_byte(src[2]);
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

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

ShieldResult protect(const ProtectArgs& args) {
  EpsMap eps_map;
  for (const auto& m : args.methods) eps_map[m] = args.eps(m);

  args.progress(3, "Decoding image");
  InputImage input;
  try {
    input = decode_input(args.src);
  } catch (const std::exception& failure) {
    std::cerr << "image decoding failed: " << failure.what() << "\n";
    throw ValueError("could not decode image");
  }
  const Image& x = input.x;
  const int h = x.height, w = x.width;

  std::vector<std::string> std_methods;
  for (const auto& m : stages::standard("image"))
    if (contains(args.methods, m)) std_methods.push_back(m);

  Image y;
  if (!std_methods.empty()) {
    args.progress(20, "Building target texture");
    FrameCloak cloak(std_methods, args.target, eps_map, h, w);
    args.progress(60, "Applying cloak");
    y = cloak.apply(x);
  } else {
    y = x;
  }

  std::vector<std::string> warnings;
  double largest_eps = args.intensity;
  if (!eps_map.empty()) {
    largest_eps = eps_map.begin()->second;
    for (const auto& [m, e] : eps_map) largest_eps = std::max(largest_eps, e);
  }
  y = stages::run_research_image(args.methods, x, std::move(y), largest_eps, args.progress, warnings, &eps_map);

  const std::string ext = output_ext(args.ext, args.fmt);
  args.progress(85, "Encoding");
  const std::string name = "protected." + ext;
  PendingOutput output(args.out_dir, name);
  output.write([&] { encode(output.path().string(), ext, y, input.alpha, input.icc); });
  if (ext == "jpg") warnings.push_back(JPEG_WARNING);
  input.alpha = {};

  args.progress(92, "Verifying");
  // The re-read output takes the storage of y, which is of its size.
  Image y_out = std::move(y);
  {
    const Decoded written = read_upright(output.path().string());
    if (written.pixels.height != h || written.pixels.width != w)
      throw EngineError("the written image has another size");
    to_float_rgb(written.pixels, y_out);
  }
  output.commit();

  const Plane lum_x = luma(x);
  const Plane lum_y = luma(y_out);
  const WorkSize size = work_size(h, w);

  ShieldResult result;
  result.output = name;
  result.metrics["PSNR (dB)"] = psnr(x.data, y_out.data, 1.0);
  result.metrics["SSIM"] = ssim(lum_x, lum_y, 1.0);
  result.metrics["L\u221e (/255)"] = double(largest_difference(y_out, x) * 255.0f);
  result.metrics["Embedding shift"] = shift(log_spectrum(lum_x, size), log_spectrum(lum_y, size));
  result.engine = "standard";
  for (const auto& m : stages::research("image"))
    if (contains(args.methods, m)) result.engine = "research";
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace larkvane::image_shield
