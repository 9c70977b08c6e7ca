#pragma once
// Frames as they travel through the video job: 8-bit RGB, h × w × 3, the
// layout of ffmpeg's rgb24 on both pipes.

#include <cstdint>

#include "modules/array.hpp"

namespace larkvane::video_shield {

using Frame = BasicImage<std::uint8_t>;
// One value per pixel; 255 marks a pixel to rebuild, 0 one to keep.
using Mask = BasicPlane<std::uint8_t>;

}  // namespace larkvane::video_shield
