// The codec's one entry per direction: a whole picture, in whatever layout the
// caller holds it, to a stream and back (docs/FORMAT.md, sections 1 and 8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/status.h"

namespace rankpic {

// Which encoder chooses the symbols. Every decoder reads the streams of both.
enum class Encoder {
  standard,  // section 11: the very bytes the rankpic program writes
  quality,   // any choice the format allows, spent on fidelity
};

// How the caller's pixels lie in memory. Interleaved orders take 3 or 4 bytes
// a pixel; a fourth byte is ignored in and set to 255 out. Planar is three
// planes of one byte a sample, red, green and blue, each `stride` x 400 bytes
// after the one before.
enum class PixelOrder { rgb, bgr, rgba, bgra, planar };

struct PixelLayout {
  PixelOrder order = PixelOrder::rgb;
  std::size_t stride = 0;  // bytes from the start of a row to the start of the next
};

// Bytes a pixel takes in one row of `order`: 3, 4, or 1 for planar.
std::size_t bytes_per_pixel(PixelOrder order);

// The bytes a picture in `layout` spans, from its first byte to its last; 0
// where the stride is shorter than a row.
std::size_t pixels_extent(PixelLayout layout);

// Codes the picture at `pixels` into `out`, which has room for `capacity`
// bytes, and returns the stream's length. Where that is more than `capacity`,
// only the first `capacity` bytes are written (the rest of the stream is
// counted, not stored). Uses no memory of picture or stream size but the
// caller's.
std::size_t encode_picture(const std::uint8_t* pixels, PixelLayout layout, Encoder encoder, std::uint8_t* out,
                           std::size_t capacity);

// Rebuilds the picture of `stream` into `pixels`. On an error, what `pixels`
// holds is unspecified. `stream` must not share memory with `pixels`.
Status decode_picture(std::span<const std::uint8_t> stream, std::uint8_t* pixels, PixelLayout layout);

}  // namespace rankpic
