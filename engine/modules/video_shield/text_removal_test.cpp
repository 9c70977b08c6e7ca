/*
 * Checks region_mask against hand-computed pixel spans, then remove_text against OpenCV run on the
 * whole frame. The mask tests reduce a mask to its first and last marked row and column and count
 * the marked pixels. The removal tests feed masks from region_mask and repeatable noise frames to
 * remove_text, which must agree with the full inpaint in every channel and leave unmasked pixels
 * alone.
 */
#include "modules/video_shield/text_removal.hpp"

#include <gtest/gtest.h>

#include <opencv2/photo.hpp>

#include <cstdint>
#include <random>
#include <sstream>

namespace larkvane::video_shield {
namespace {

struct Span {
  int first, last;  // inclusive; first > last for none
};

// Marked rows and columns of a mask made of boxes, checked to be one rectangle.
void marked_span(const Mask& mask, Span& rows, Span& cols) {
  // Starting beyond the far end and at -1 lets the first marked pixel set both ends; a mask
  // without marks keeps first > last.
  rows = {mask.height, -1};
  cols = {mask.width, -1};
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x)
      if (mask.at(y, x)) {
        rows = {std::min(rows.first, y), std::max(rows.last, y)};
        cols = {std::min(cols.first, x), std::max(cols.last, x)};
      }
}

TEST(RegionMask, OneBoxMarksItsWidenedRectangle) {
  struct Case {
    Region box;
    int width, height;
    Span rows, cols;
  };
  // In the first case the columns run from 0.1 × 640 = 64, less 2, to 0.9 × 640 = 576, plus 2. The
  // end 578 is exclusive, so the last marked column is 577.
  const Case cases[] = {
      {{0.1, 0.75, 0.8, 0.2}, 640, 360, {268, 343}, {62, 577}},
      {{0.0, 0.0, 0.5, 0.5}, 100, 100, {0, 51}, {0, 51}},          // margin cut at the top left
      {{0.5, 0.5, 0.5, 0.5}, 100, 100, {48, 99}, {48, 99}},        // reaches the bottom right
      {{0.125, 0.0, 0.25, 0.1}, 100, 10, {0, 2}, {10, 39}},        // 12.5 -> 12, 37.5 -> 38
      {{0.375, 0.0, 0.25, 0.1}, 100, 10, {0, 2}, {36, 63}},        // 37.5 -> 38, 62.5 -> 62
      {{0.5, 0.5, 0.001, 0.001}, 200, 100, {48, 51}, {98, 101}},   // narrower than a pixel: the margins
  };
  for (const auto& c : cases) {
    std::ostringstream name;
    name << "[" << c.box[0] << ", " << c.box[1] << ", " << c.box[2] << ", " << c.box[3] << "] on " << c.width << "x"
         << c.height;
    Mask mask = region_mask({c.box}, c.width, c.height);
    ASSERT_EQ(mask.height, c.height) << name.str();
    ASSERT_EQ(mask.width, c.width) << name.str();
    Span rows, cols;
    marked_span(mask, rows, cols);
    EXPECT_EQ(rows.first, c.rows.first) << name.str();
    EXPECT_EQ(rows.last, c.rows.last) << name.str();
    EXPECT_EQ(cols.first, c.cols.first) << name.str();
    EXPECT_EQ(cols.last, c.cols.last) << name.str();
    int marked = 0;
    for (auto v : mask.data) marked += v == 255;
    // The spans give only a bounding box; a count equal to its area shows that it has no holes and
    // that its marks are all 255.
    EXPECT_EQ(marked, (rows.last - rows.first + 1) * (cols.last - cols.first + 1)) << name.str();
  }
}

TEST(RegionMask, OverlappingBoxesGiveTheirUnion) {
  // On 50 columns the boxes cover 3 to 21 and 13 to 31 once widened, so they share columns 13 to
  // 21.
  Mask both = region_mask({{0.1, 0.1, 0.3, 0.3}, {0.3, 0.3, 0.3, 0.3}}, 50, 40);
  Mask a = region_mask({{0.1, 0.1, 0.3, 0.3}}, 50, 40);
  Mask b = region_mask({{0.3, 0.3, 0.3, 0.3}}, 50, 40);
  // Mask values are 0 or 255, so a bitwise or is the union.
  for (std::size_t i = 0; i < both.size(); ++i) ASSERT_EQ(both.data[i], a.data[i] | b.data[i]) << "pixel " << i;
  EXPECT_EQ(region_mask({{0.3, 0.3, 0.3, 0.3}, {0.1, 0.1, 0.3, 0.3}}, 50, 40).data, both.data);
}

// A gradient with noise of 0 to 47 on top, wrapped at 256. The fixed seed and loop order give the
// same frame on every run.
Frame noisy_frame(int height, int width, unsigned seed) {
  std::mt19937 rng(seed);
  Frame f(height, width, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) f.at(y, x, c) = std::uint8_t((x * 3 + y * 2 + c * 40 + int(rng() % 48)) % 256);
  return f;
}

// The crop must not change a single pixel against inpainting the whole frame.
TEST(RemoveText, MatchesWholeFrameInpainting) {
  // Boxes at the frame's sides make remove_text clip its crop there. The last box marks columns 70
  // to 75, and the margin of 9 widens the crop to columns 61 to 84.
  const Region boxes[] = {
      {0.1, 0.75, 0.8, 0.2},   // middle band
      {0.0, 0.0, 0.2, 0.2},    // top-left corner
      {0.8, 0.8, 0.2, 0.2},    // bottom-right corner
      {0.0, 0.4, 1.0, 0.1},    // full width
      {0.45, 0.45, 0.01, 0.01},
  };
  Frame frame = noisy_frame(90, 160, 7);
  for (const auto& box : boxes) {
    Mask mask = region_mask({box}, frame.width, frame.height);
    // The comparison needs frame to keep its original pixels: it is the input of the reference
    // inpaint below and the measure of what changed.
    Frame ours = remove_text(frame, mask);

    cv::Mat src(frame.height, frame.width, CV_8UC3, frame.data.data());
    cv::Mat marks(mask.height, mask.width, CV_8UC1, mask.data.data());
    cv::Mat whole;
    cv::inpaint(src, marks, whole, INPAINT_RADIUS, cv::INPAINT_TELEA);
    // Both count channel values, not pixels. changed_inside guards against a match in which
    // neither result altered the box.
    std::size_t differing = 0, changed_inside = 0;
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x)
        for (int c = 0; c < 3; ++c) {
          differing += ours.at(y, x, c) != whole.at<cv::Vec3b>(y, x)[c];
          if (mask.at(y, x) == 0) {
            ASSERT_EQ(ours.at(y, x, c), frame.at(y, x, c)) << "kept pixel changed, box x=" << box[0] << " y=" << box[1];
          } else {
            changed_inside += ours.at(y, x, c) != frame.at(y, x, c);
          }
        }
    EXPECT_EQ(differing, 0u) << "box x=" << box[0] << " y=" << box[1];
    EXPECT_GT(changed_inside, 0u) << "box x=" << box[0] << " y=" << box[1];
  }
}

// With no marked row remove_text returns before it builds a crop, which would have no valid
// bounds.
TEST(RemoveText, EmptyMaskKeepsTheFrame) {
  Frame frame = noisy_frame(12, 16, 3);
  EXPECT_EQ(remove_text(frame, Mask(12, 16, 0)).data, frame.data);
}

}  // namespace
}  // namespace larkvane::video_shield
