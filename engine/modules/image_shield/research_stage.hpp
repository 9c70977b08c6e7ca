#pragma once
// The image research stages: the image goes to each adapter as a 512 × 512
// letterboxed copy, and only the adapter's change comes back, scaled to the
// image's own size and held, with every earlier change, within the stage's ε
// of the decoded image.

#include "modules/array.hpp"
#include "modules/image_shield/codec.hpp"
#include "modules/shield.hpp"
#include "modules/stages/stage_plan.hpp"

namespace larkvane::image_shield {

// The image on a mid-grey 512 × 512 canvas: scaled with the Lanczos filter so
// that its longer side fills the canvas, centred (an odd margin leaves the
// extra row or column at the bottom or right).
struct Letterbox {
  Raster canvas;
  int top = 0, left = 0, nh = 0, nw = 0;
};
Letterbox letterbox(const Image& x);

// One adapter run on the letterbox of x; the result is clip(x0 + clip(y − x0, −ε, ε), 0, 1).
Image image_stage(const stages::Stage& stage, const Image& x0, Image x, const Progress& progress);

// The plan's research stages one after another, each from the result of the
// one before (progress 60 to 84). x0 is the decoded image, the centre of the ε
// bound; x the image after the standard cloak, returned itself when the plan
// has no research stage.
Image run_research(const stages::JobPlan& plan, const Image& x0, Image x, const Progress& progress);

}  // namespace larkvane::image_shield
