/*
 * Blends RGBA pixels over a background colour into packed RGB, four bytes in and three out per
 * pixel.
 */
#include "picture_files/alpha.h"

namespace rankpic {

void blend_over(const std::uint8_t* rgba, std::size_t count, Colour background, std::uint8_t* rgb) {
  for (std::size_t i = 0; i < count; ++i, rgba += 4, rgb += 3) {
    const unsigned alpha = rgba[3];
    const std::uint8_t r = blend_channel(rgba[0], alpha, background.r);
    const std::uint8_t g = blend_channel(rgba[1], alpha, background.g);
    const std::uint8_t b = blend_channel(rgba[2], alpha, background.b);
    // All three channels are read before any store; in place, the output trails the input by one
    // byte per pixel.
    rgb[0] = r, rgb[1] = g, rgb[2] = b;
  }
}

}  // namespace rankpic
