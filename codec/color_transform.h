// The luma/chroma transform between RGB and Y, U, V (docs/FORMAT.md, "Colour
// planes"), on whole pictures or on rows [first_row, first_row + rows), in
// place on the planes or between the planes and interleaved RGB (three bytes a
// pixel, as image files and libraries hold pictures).
//
// Division truncates toward zero: -1 / 4 is 0 here, not -1, so (0, 1, 0) gives
// U = V = 128 and comes back black. The inverse clamps each result to 0..255.
#pragma once

#include <cstdint>

#include "codec/image_buffer.h"

namespace rankpic {

void rgb_to_yuv(ImageBuffer& buffer);
void yuv_to_rgb(ImageBuffer& buffer);

void rgb_to_yuv_rows(ImageBuffer& buffer, int first_row, int rows);
void yuv_to_rgb_rows(ImageBuffer& buffer, int first_row, int rows);

// Interleaved RGB of the whole picture (kImageBytes) to Y, U, V planes, and back.
void yuv_from_interleaved_rows(const std::uint8_t* rgb, ImageBuffer& buffer, int first_row, int rows);
void interleaved_from_yuv_rows(const ImageBuffer& buffer, std::uint8_t* rgb, int first_row, int rows);

}  // namespace rankpic
