// The codec's one entry per direction: a whole picture, in whatever layout the
// caller holds it, to a stream and back (docs/FORMAT.md, sections 1 and 8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/picture_size.h"
#include "codec/pixel_layout.h"
#include "codec/status.h"

namespace rankpic {

// Which encoder chooses the symbols. Every decoder reads the streams of both.
enum class Encoder {
  standard,  // section 11: the very bytes the rankpic program writes
  quality,   // any choice the format allows, spent on fidelity
};

// No stream is longer (docs/FORMAT.md, section 10): the three first samples,
// every other sample at the longest rank code a reader accepts (rank 63, 44
// bits), a 6-bit literal for each of the 64 symbols, and the fill.
inline constexpr std::size_t kMaxStreamBytes = (3 * 8 + std::size_t{3} * (256000 - 1) * 44 + 64 * 6 + 7) / 8;

// Codes the picture at `pixels` into `out`, which has room for `capacity`
// bytes, and returns the stream's length. Where that is more than `capacity`,
// only the first `capacity` bytes are written (the rest of the stream is
// counted, not stored). The standard encoder uses no memory of picture or
// stream size but the caller's. The quality encoder works in planes that each
// thread makes at its first quality encode and keeps until it ends (768,000
// bytes); where they cannot be made, it throws std::bad_alloc. `out` must not
// share memory with `pixels`.
std::size_t encode_picture(const std::uint8_t* pixels, PixelLayout layout, Encoder encoder, std::uint8_t* out,
                           std::size_t capacity);

// Rebuilds the picture of `stream` into `pixels`. On an error, what `pixels`
// holds is unspecified. `stream` must not share memory with `pixels`.
Status decode_picture(std::span<const std::uint8_t> stream, std::uint8_t* pixels, PixelLayout layout);

}  // namespace rankpic
