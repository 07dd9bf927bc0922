// Blending pixels with alpha over a background colour, the one rule every
// reader keeps to, so that a soft shadow stays soft and a transparent area
// comes out as the background, whatever colour the file stored under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture_files/picture.h"

namespace rankpic {

// One 8-bit channel of `colour` with `alpha` over `background`, rounded to
// the nearest level: (colour * alpha + background * (255 - alpha)) / 255.
constexpr std::uint8_t blend_channel(unsigned colour, unsigned alpha, unsigned background) {
  // The exact quotient never ends in .5 (255 is odd), so adding 127 rounds it.
  return std::uint8_t((colour * alpha + background * (255 - alpha) + 127) / 255);
}

// `count` RGBA pixels at `rgba` blended over `background` into RGB pixels at
// `rgb`, which may be `rgba` itself: each pixel is read before it is written.
void blend_over(const std::uint8_t* rgba, std::size_t count, Colour background, std::uint8_t* rgb);

}  // namespace rankpic
