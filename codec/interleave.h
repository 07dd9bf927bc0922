// Interleaved RGB pixels, three bytes each as image files and libraries hold
// them, to the codec's three planes and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/image_buffer.h"

namespace rankpic {

// The pixels in `rgb` go to the planes from pixel `first` on, and back: both
// take a band of the picture as well as the whole, so that a program can read
// or write a file in pieces without a second picture-sized buffer.
void planes_from_rgb(std::span<const std::uint8_t> rgb, ImageBuffer& buffer, std::size_t first = 0);
void rgb_from_planes(const ImageBuffer& buffer, std::span<std::uint8_t> rgb, std::size_t first = 0);

}  // namespace rankpic
