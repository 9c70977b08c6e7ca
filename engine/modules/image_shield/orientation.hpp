#pragma once
// Orientation of a stored image: where it is read from (the EXIF Orientation
// tag, else an XMP tiff:Orientation value) and how a raster is turned.

#include <cstdint>
#include <string>
#include <vector>

#include "modules/image_shield/codec.hpp"

namespace larkvane::image_shield {

// 1 to 8 as found; 1 when absent or unreadable.
int orientation_of(const ImageMeta& meta);

// The EXIF Orientation tag of IFD0 (TIFF block, optional "Exif\0\0" prefix); 0 when absent.
int exif_orientation(const std::vector<std::uint8_t>& exif);

// The digit after the first `tiff:Orientation="` or `tiff:Orientation>`; 0 when absent.
int xmp_orientation(const std::string& xmp);

// The bytes of a PNG "Raw profile type exif" text: hex digits from its fourth line on.
std::vector<std::uint8_t> raw_profile_bytes(const std::string& text);

// 2 mirrors left to right, 3 turns 180°, 4 flips top to bottom, 5 transposes,
// 6 turns 90° clockwise, 7 transposes across the other diagonal, 8 turns 90°
// counter-clockwise; any other value returns the raster as it is.
Raster orient(Raster image, int orientation);

}  // namespace larkvane::image_shield
