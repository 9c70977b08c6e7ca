/*
 * Checks pixel rearrangement, the order in which metadata sources are consulted, and hex decoding,
 * using inputs small enough to work out by hand. Table cases carry their orientation or name into
 * the failure message, and EXPECT lets the remaining cases run after a mismatch.
 */
#include "modules/image_shield/orientation.hpp"

#include <gtest/gtest.h>

#include "modules/image_shield/test_images.hpp"

namespace larkvane::image_shield {
namespace {

TEST(Orient, TurnsLikeTheExifValues) {
  // Two rows, 1 2 3 and 4 5 6; all values differ, so a misplaced pixel shows.
  Raster in(2, 3, 1);
  in.data = {1, 2, 3, 4, 5, 6};
  struct Case {
    int orientation, height, width;
    std::vector<std::uint8_t> pixels;
  };
  const Case cases[] = {
      {1, 2, 3, {1, 2, 3, 4, 5, 6}}, {2, 2, 3, {3, 2, 1, 6, 5, 4}}, {3, 2, 3, {6, 5, 4, 3, 2, 1}},
      {4, 2, 3, {4, 5, 6, 1, 2, 3}}, {5, 3, 2, {1, 4, 2, 5, 3, 6}}, {6, 3, 2, {4, 1, 5, 2, 6, 3}},
      {7, 3, 2, {6, 3, 5, 2, 4, 1}}, {8, 3, 2, {3, 6, 2, 5, 1, 4}}, {9, 2, 3, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    // orient takes its raster by value, so the in-place swaps leave `in` intact for the next case.
    Raster out = orient(in, c.orientation);
    EXPECT_EQ(out.height, c.height) << "orientation " << c.orientation;
    EXPECT_EQ(out.width, c.width) << "orientation " << c.orientation;
    EXPECT_EQ(out.data, c.pixels) << "orientation " << c.orientation;
  }
}

TEST(Orient, MovesWholePixels) {
  // One row of two 3-byte pixels: a quarter turn makes it a column, and only the direction decides
  // which pixel comes first.
  Raster in(1, 2, 3);
  in.data = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(orient(in, 2).data, (std::vector<std::uint8_t>{4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(orient(in, 6).data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(orient(in, 8).data, (std::vector<std::uint8_t>{4, 5, 6, 1, 2, 3}));
}

TEST(OrientationOf, ExifFirstThenXmp) {
  struct Case {
    const char* name;
    ImageMeta meta;
    int expected;
  };
  // The broken block points its directory at offset 65535, past its 8 bytes. The truncated one
  // announces 5 entries at offset 8 but ends before the first.
  const Case cases[] = {
      {"nothing", {}, 1},
      {"exif little-endian", {{}, testing::exif_block(6, true), ""}, 6},
      {"exif big-endian", {{}, testing::exif_block(8, false), ""}, 8},
      {"exif with its Exif prefix", {{}, testing::exif_block(3, true, true), ""}, 3},
      {"xmp attribute", {{}, {}, "<rdf tiff:Orientation=\"5\"/>"}, 5},
      {"xmp element", {{}, {}, "<tiff:Orientation>7</tiff:Orientation>"}, 7},
      {"xmp without a digit", {{}, {}, "tiff:Orientation=\"x\""}, 1},
      {"exif wins over xmp", {{}, testing::exif_block(2), "tiff:Orientation=\"5\""}, 2},
      {"broken exif falls back to xmp", {{}, {'I', 'I', 42, 0, 0xff, 0xff, 0, 0}, "tiff:Orientation>4<"}, 4},
      {"truncated exif", {{}, {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 5}, ""}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(orientation_of(c.meta), c.expected) << c.name;
}

TEST(RawProfile, HexFromTheFourthLine) {
  EXPECT_EQ(raw_profile_bytes("\nexif\n       4\n4d4d\n002a\n"), (std::vector<std::uint8_t>{0x4d, 0x4d, 0x00, 0x2a}));
  // Only two newlines, so there is no fourth line to read.
  EXPECT_TRUE(raw_profile_bytes("\nexif\n4d4d").empty());
  EXPECT_TRUE(raw_profile_bytes("\nexif\n 2\n4g4d\n").empty());
}

}  // namespace
}  // namespace larkvane::image_shield
