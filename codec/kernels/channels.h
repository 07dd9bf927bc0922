// Where a pixel's red, green and blue bytes lie in each pixel order, as the
// colour kernels of every build read and write them.
#pragma once

#include <cstddef>

#include "codec/pixel_layout.h"

namespace rankpic::kernels {

struct Channels {
  std::size_t r, g, b;  // from the pixel's first byte
  std::size_t step;     // from one pixel to the next
};

inline Channels channels_of(PixelOrder order, std::size_t plane_bytes) {
  switch (order) {
    case PixelOrder::rgb:
      return {0, 1, 2, 3};
    case PixelOrder::bgr:
      return {2, 1, 0, 3};
    case PixelOrder::rgba:
      return {0, 1, 2, 4};
    case PixelOrder::bgra:
      return {2, 1, 0, 4};
    case PixelOrder::planar:
      break;
  }
  return {0, plane_bytes, 2 * plane_bytes, 1};
}

}  // namespace rankpic::kernels
