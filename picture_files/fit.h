// Bringing a picture of any size to another size: cover, contain or stretch,
// resampled by stb_image_resize in linear light.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "picture_files/picture.h"

namespace rankpic {

enum class Fit {
  cover,    // scaled to fill the whole size, the middle kept and the overhang cut off
  contain,  // scaled to fit inside it, centred, the rest filled with the background
  stretch,  // scaled to it on each axis on its own, the proportions lost
};

std::optional<Fit> fit_named(std::string_view name);  // "cover", "contain" or "stretch"

// "#rrggbb" (either case), or one of black, white, grey (gray), red, green,
// blue, yellow, cyan, magenta with their CSS values.
std::optional<Colour> colour_named(std::string_view name);

// Returns `picture` brought to width x height in `fitted`, or what went wrong.
// A picture that already has that size is copied as it is. A part of a
// picture (Picture::whole) is covered as its whole would be, and must hold
// cover_used_part of it. Resampling works
// in linear light (sRGB decoded, filtered, encoded again) so that fine detail
// keeps its brightness; the filter is Mitchell-Netravali (B = C = 1/3) where an
// axis shrinks and Catmull-Rom where it grows, with the edge pixels repeated
// beyond the picture's border.
std::string fit_picture(const Picture& picture, Fit fit, Colour background, std::uint32_t width, std::uint32_t height,
                        Picture& fitted);

// The same into `out`, width * height * 3 bytes of RGB that the caller holds.
std::string fit_picture_into(const Picture& picture, Fit fit, Colour background, std::uint32_t width,
                             std::uint32_t height, std::span<std::uint8_t> out);

// The part of a picture of size `whole` that cover brings to `target`, with
// the pixels around it that the filter reaches: a reader may leave out the rest.
Region cover_used_part(Size whole, Size target);

// The least size a picture of size `own` may be decoded to before it is
// brought to `target` by `fit`, so that resampling still has about twice the
// pixels it makes on each axis and the result stays as sharp as from the
// whole picture: cover and contain scale both axes alike, so the picture
// scaled by twice their scale (for cover the whole picture, overhang
// included, then still covers twice the target); stretch scales each axis on
// its own, so twice the target on each. Never more than `own`; `own` itself
// when the picture already has the target's size, which is kept as it is.
Size least_decode_size(Fit fit, Size own, Size target);

}  // namespace rankpic
