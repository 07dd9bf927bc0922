// WebP pictures through libwebp, read as 8-bit RGB: lossy and lossless, alpha
// blended over the background of the decode options (alpha.h), colour
// profiles ignored, shrunk as it is decoded by libwebp's scaler where the
// options allow. An animation is refused, whether its flag says so or only
// its frames do. The chunks are walked as they come: metadata chunks are
// skipped unread (within the limit before the pixels), the picture's chunk is
// handed to libwebp's incremental decoder as it is read, and reading stops as
// soon as the picture is complete, so a file that claims more than the
// picture holds costs nothing more. (libwebp waits for an eighth of what a
// lossless picture's chunk claims before it decodes its header.) The memory
// decoding takes (a lossless picture's ARGB, the compressed data held) is
// checked against the limits.
#pragma once

#include <string>

#include "picture_files/input.h"
#include "picture_files/picture.h"

namespace rankpic {

// Returns an empty string on success, or what is wrong ("not a WebP picture",
// "truncated WebP", "damaged WebP", a size or a decoding memory above the limits).
std::string read_webp(Input& input, const ReadLimits& limits, Picture& picture, const DecodeOptions& options = {});

}  // namespace rankpic
