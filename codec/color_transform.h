// The luma/chroma transform between RGB planes and Y, U, V planes, in place.
//
//   Y = (R + 2G + B) / 4          R = (3Y + U + 5V) / 3 - 256
//   U = (2B - R - G) / 4 + 128    G = Y - U - V + 256
//   V = (2R - G - B) / 4 + 128    B = (3Y + 5U + V) / 3 - 256
//
// Division truncates toward zero: -1 / 4 is 0 here, not -1, so (0, 1, 0) gives
// U = V = 128 and comes back black. The inverse clamps each result to 0..255.
#pragma once

#include "codec/image_buffer.h"

namespace rankpic {

void rgb_to_yuv(ImageBuffer& buffer);
void yuv_to_rgb(ImageBuffer& buffer);

}  // namespace rankpic
