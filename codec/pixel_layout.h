// How the caller's pixels lie in memory, which both entries of the codec take
// and the colour kernels read and write.
#pragma once

#include <cstddef>

namespace rankpic {

// Interleaved orders take 3 or 4 bytes a pixel; a fourth byte is ignored in
// and set to 255 out. Planar is three planes of one byte a sample, red, green
// and blue, each `stride` x 400 bytes after the one before.
enum class PixelOrder { rgb, bgr, rgba, bgra, planar };

struct PixelLayout {
  PixelOrder order = PixelOrder::rgb;
  std::size_t stride = 0;  // bytes from the start of a row to the start of the next
};

// Bytes a pixel takes in one row of `order`: 3, 4, or 1 for planar.
std::size_t bytes_per_pixel(PixelOrder order);

}  // namespace rankpic
