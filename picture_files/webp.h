// WebP pictures through libwebp, read as 8-bit RGB: lossy and lossless, alpha
// dropped (the colour stored under a transparent pixel is kept), colour
// profiles ignored. An animation is refused. The file is read as far as its
// RIFF header says it reaches, never further.
#pragma once

#include <string>

#include "picture_files/input.h"
#include "picture_files/picture.h"

namespace rankpic {

// Returns an empty string on success, or what is wrong ("not a WebP picture",
// "truncated WebP", "damaged WebP", a size above the limits).
std::string read_webp(Input& input, const ReadLimits& limits, Picture& picture);

}  // namespace rankpic
