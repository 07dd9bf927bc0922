// The EXIF orientation of a photograph: how the stored pixels must be turned
// or mirrored to stand upright, as cameras and phones record it instead of
// turning the pixels themselves.
#pragma once

#include <cstdint>
#include <span>

#include "picture_files/picture.h"

namespace rankpic {

// The orientation tag (1 to 8) in the first image directory of an APP1 Exif
// segment's payload ("Exif\0\0" and a TIFF structure), or 1, upright, if the
// segment has none or is damaged. Reads nothing outside `segment`.
int exif_orientation(std::span<const std::uint8_t> segment);

// Whether the orientation turns the picture on its side (5 to 8), so that
// its upright width is the stored height.
bool turns_sideways(int orientation);

// The rectangle of a picture stored `stored_width` x `stored_height` that
// becomes `upright` once turned by the orientation, and the other way round:
// where a stored rectangle lands upright.
Region stored_region(int orientation, std::uint32_t stored_width, std::uint32_t stored_height, Region upright);
Region upright_region(int orientation, std::uint32_t stored_width, std::uint32_t stored_height, Region stored);

// Copies `count` rows from row `y` of a picture stored `stored_width` x
// `stored_height` (RGB pixels at `rows`, one row after another) to where they
// belong once the picture stands upright in `upright`, whose size is already
// the upright one: 2 mirrors the picture left to right, 3 turns it half
// round, 4 mirrors it top to bottom, 5 mirrors it about the main diagonal, 6
// turns it a quarter clockwise, 7 mirrors it about the other diagonal, 8
// turns it a quarter anticlockwise; 1 and anything else leave it as it is. A
// decoder turns a picture a few rows at a time as it decodes them, with no
// second copy of the picture; rows turned on their side are written column by
// column, each upright row visited once for all of them.
void place_stored_rows(Picture& upright, int orientation, std::uint32_t stored_width, std::uint32_t stored_height,
                       std::uint32_t y, const std::uint8_t* rows, std::uint32_t count);

}  // namespace rankpic
