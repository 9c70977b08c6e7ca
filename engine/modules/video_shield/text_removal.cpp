#include "modules/video_shield/text_removal.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

namespace larkvane::video_shield {
namespace {

// Telea's fast marching reads known pixels up to the radius from the band and
// marks distances one step beyond it; this margin keeps everything it reads
// inside the crop, so the crop's own border never takes part.
constexpr int CROP_MARGIN = INPAINT_RADIUS + 4;

int edge(double fraction, int size) { return int(std::nearbyint(fraction * double(size))); }

}  // namespace

Mask region_mask(const std::vector<Region>& regions, int width, int height) {
  Mask mask(height, width, 0);
  for (const auto& [x, y, w, h] : regions) {
    int x0 = std::max(0, edge(x, width) - REGION_MARGIN);
    int y0 = std::max(0, edge(y, height) - REGION_MARGIN);
    int x1 = std::min(width, edge(x + w, width) + REGION_MARGIN);
    int y1 = std::min(height, edge(y + h, height) + REGION_MARGIN);
    for (int row = y0; row < y1; ++row)
      if (x1 > x0) std::fill(mask.row(row) + x0, mask.row(row) + x1, std::uint8_t(255));
  }
  return mask;
}

Frame remove_text(Frame y, const Mask& mask) {
  int top = mask.height, bottom = -1, left = mask.width, right = -1;
  for (int row = 0; row < mask.height; ++row) {
    const std::uint8_t* m = mask.row(row);
    const std::uint8_t* first = std::find_if(m, m + mask.width, [](std::uint8_t v) { return v != 0; });
    if (first == m + mask.width) continue;
    const std::uint8_t* last = std::find_if(std::make_reverse_iterator(m + mask.width), std::make_reverse_iterator(m),
                                            [](std::uint8_t v) { return v != 0; })
                                   .base();
    top = std::min(top, row);
    bottom = row;
    left = std::min(left, int(first - m));
    right = std::max(right, int(last - m) - 1);
  }
  if (bottom < 0) return y;

  cv::Rect crop(cv::Point(std::max(0, left - CROP_MARGIN), std::max(0, top - CROP_MARGIN)),
                cv::Point(std::min(y.width, right + 1 + CROP_MARGIN), std::min(y.height, bottom + 1 + CROP_MARGIN)));
  // The crop is rebuilt into its own buffer and then copied back in place.
  cv::Mat frame(y.height, y.width, CV_8UC3, y.data.data());
  cv::Mat marks(mask.height, mask.width, CV_8UC1, const_cast<std::uint8_t*>(mask.data.data()));
  cv::Mat rebuilt;
  cv::inpaint(frame(crop), marks(crop), rebuilt, INPAINT_RADIUS, cv::INPAINT_TELEA);
  rebuilt.copyTo(frame(crop));
  return y;
}

}  // namespace larkvane::video_shield
