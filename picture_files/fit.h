// Bringing a picture of any size to another size: cover, contain or stretch,
// resampled by stb_image_resize in linear light.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "picture_files/picture.h"

namespace rankpic {

enum class Fit {
  cover,    // scaled to fill the whole size, the middle kept and the overhang cut off
  contain,  // scaled to fit inside it, centred, the rest filled with the background
  stretch,  // scaled to it on each axis on its own, the proportions lost
};

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(Colour, Colour) = default;
};

std::optional<Fit> fit_named(std::string_view name);  // "cover", "contain" or "stretch"

// "#rrggbb" (either case), or one of black, white, grey (gray), red, green,
// blue, yellow, cyan, magenta with their CSS values.
std::optional<Colour> colour_named(std::string_view name);

// Returns `picture` brought to width x height in `fitted`, or what went wrong.
// A picture that already has that size is copied as it is. Resampling works
// in linear light (sRGB decoded, filtered, encoded again) so that fine detail
// keeps its brightness; the filter is Mitchell-Netravali (B = C = 1/3) where an
// axis shrinks and Catmull-Rom where it grows, with the edge pixels repeated
// beyond the picture's border.
std::string fit_picture(const Picture& picture, Fit fit, Colour background, std::uint32_t width, std::uint32_t height,
                        Picture& fitted);

}  // namespace rankpic
