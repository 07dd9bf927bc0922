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

// Turns the picture upright from the stored orientation: 2 mirrors it left to
// right, 3 turns it half round, 4 mirrors it top to bottom, 5 mirrors it about
// the main diagonal, 6 turns it a quarter clockwise, 7 mirrors it about the
// other diagonal, 8 turns it a quarter anticlockwise; 1 and anything else
// leave it as it is.
void apply_orientation(Picture& picture, int orientation);

}  // namespace rankpic
