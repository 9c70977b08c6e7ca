/*
 * Sends an image through external adapters and folds back only what each one changed. run_research
 * hands the image from stage to stage; image_stage letterboxes it, exchanges PNG files with the
 * adapter, subtracts the sent canvas from the returned one and adds the resized difference to the
 * full-size image. x0 travels alongside unchanged, because each stage clamps against it and not
 * against its own input.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "modules/errors.hpp"
#include "modules/image_shield/codec.hpp"
#include "modules/image_shield/image_decode.hpp"
#include "modules/image_shield/quantise.hpp"
#include "modules/image_shield/research_stage.hpp"
#include "modules/image_shield/resample.hpp"
#include "modules/stages/adapter.hpp"
#include "modules/stages/catalog.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::image_shield {

Letterbox letterbox(const Image& x) {
  constexpr int side = stages::WORK;
  const double s = double(side) / double(std::max(x.height, x.width));
  Letterbox out;
  // Keeps a very thin image from rounding to nothing: 2000 × 1 gives s = 0.256, so nh would be 0
  // without the lower limit of 1.
  out.nh = std::max(1, int(std::nearbyint(x.height * s)));
  out.nw = std::max(1, int(std::nearbyint(x.width * s)));
  out.top = (side - out.nh) / 2;
  out.left = (side - out.nw) / 2;
  out.canvas = Raster(side, side, 3, 128);

  Raster bytes(x.height, x.width, 3);
  for (std::size_t i = 0; i < x.data.size(); ++i) bytes.data[i] = to_byte(x.data[i]);
  const Raster scaled = resize(bytes, out.nw, out.nh, Filter::Lanczos);
  for (int r = 0; r < out.nh; ++r)
    std::copy(scaled.row(r), scaled.row(r) + scaled.row_stride(),
              out.canvas.row(out.top + r) + std::size_t(out.left) * 3);
  return out;
}

Image image_stage(const stages::Stage& stage, const Image& x0, Image x, const Progress& progress) {
  constexpr int side = stages::WORK;
  const Letterbox box = letterbox(x);

  Raster result;
  {
    TempDir dir("lv-research-");
    const std::string inp = (dir.path() / "in.png").string();
    const std::string out = (dir.path() / "out.png").string();
    encode_png(inp, {side, side, 3, {}}, [&](int r, std::uint8_t* row) {
      std::copy(box.canvas.row(r), box.canvas.row(r) + box.canvas.row_stride(), row);
    });
    stages::run_adapter(stage.method, inp, out, stage.eps, progress, stage.lo, stage.span);
    std::vector<std::uint8_t> data = read_file(out);
    // Only a decoding failure is reworded here; a missing out.png already fails in read_file and
    // keeps its system error.
    try {
      result = to_rgb8(decode_any(data).pixels);
    } catch (const DecodeError&) {
      throw EngineError(stages::name_of(stage.method) + " failed: its output is not a readable image");
    }
  }
  // The loop below indexes result with the canvas offsets, so any other size would misalign or
  // overrun its rows.
  if (result.width != side || result.height != side)
    throw EngineError(stages::name_of(stage.method) + " failed: its output is not 512 \u00d7 512 pixels");

  // Subtracting the bytes that were sent, not x, cancels the loss from scaling and rounding: an
  // adapter that returns its input yields zero change.
  Image change(box.nh, box.nw, 3);
  for (int r = 0; r < box.nh; ++r) {
    const std::uint8_t* got = result.row(box.top + r) + std::size_t(box.left) * 3;
    const std::uint8_t* sent = box.canvas.row(box.top + r) + std::size_t(box.left) * 3;
    float* d = change.row(r);
    for (std::size_t i = 0; i < change.row_stride(); ++i) d[i] = (float(got[i]) - float(sent[i])) / 255.0f;
  }
  const Image full = resize(change, x.width, x.height, Filter::Bilinear);

  const float eps = float(stage.eps);
  for (std::size_t i = 0; i < x.data.size(); ++i) {
    const float y = x.data[i] + full.data[i];
    // With x0 = 0.5, x = 0.6, a change of 0.4 and ε = 0.05, y is 1.0, its distance from x0 is cut
    // from 0.5 to 0.05, and the sample becomes 0.55.
    x.data[i] = std::clamp(x0.data[i] + std::clamp(y - x0.data[i], -eps, eps), 0.0f, 1.0f);
  }
  return x;
}

Image run_research(const stages::JobPlan& plan, const Image& x0, Image x, const Progress& progress) {
  for (const stages::Stage& stage : stages::plan_stages(plan)) x = image_stage(stage, x0, std::move(x), progress);
  return x;
}

}  // namespace larkvane::image_shield
