// Interleaved RGB pixels, three bytes each as image files and libraries hold
// them, to the codec's three planes and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/image_buffer.h"

namespace rankpic {

// The pixels in `rgb` go to the planes from pixel `first` on.
void planes_from_rgb(std::span<const std::uint8_t> rgb, ImageBuffer& buffer, std::size_t first = 0);
void rgb_from_planes(const ImageBuffer& buffer, std::span<std::uint8_t, kImageBytes> rgb);

}  // namespace rankpic
