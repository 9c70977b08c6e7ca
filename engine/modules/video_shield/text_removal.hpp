#pragma once
// Text removal: the marked boxes become one pixel mask per job, and every
// output frame is rebuilt inside it by Telea inpainting.

#include <vector>

#include "modules/shield.hpp"
#include "modules/video_shield/frame.hpp"

namespace larkvane::video_shield {

inline constexpr int REGION_MARGIN = 2;   // pixels added on every side of a box
inline constexpr int INPAINT_RADIUS = 5;

// The union of the boxes (fractions of the displayed frame), each widened by
// REGION_MARGIN pixels and cut to the width × height frame. Edges are the
// fractions times the frame size rounded half to even, the right and bottom
// edges from x + w and y + h.
Mask region_mask(const std::vector<Region>& regions, int width, int height);

// The frame rebuilt inside the mask from its surroundings (OpenCV's inpaint,
// INPAINT_TELEA, radius INPAINT_RADIUS). Pixels outside the mask keep their
// values. Only the masked area and a margin around it are handed to OpenCV,
// which gives the same pixels as the whole frame at a fraction of the cost.
Frame remove_text(Frame y, const Mask& mask);

}  // namespace larkvane::video_shield
