#include "modules/image_shield/frame_cloak.hpp"

#include "modules/errors.hpp"

namespace larkvane::image_shield {

FrameCloak::FrameCloak(const std::vector<std::string>&, const std::string&, const EpsMap&, int height, int width)
    : height_(height), width_(width), work_height_(height), work_width_(width) {
  throw MissingComponent("image_shield");
}

Image FrameCloak::apply(const Image& x) const { return x; }

}  // namespace larkvane::image_shield
