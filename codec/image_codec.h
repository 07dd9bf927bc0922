// The whole picture: colour transform, then planes 0, 1 and 2 through one bit
// stream and one rank model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/bit_writer.h"
#include "codec/image_buffer.h"
#include "codec/rank_code.h"
#include "codec/status.h"

namespace rankpic {

// No picture compresses to more: three raw first samples, every symbol at the
// longest rank code (rank 63, 44 bits), and a 6-bit literal for each of the 64
// symbols. A reader never needs more input than this: it takes exactly
// kPlaneCount * (kPlaneSize - 1) symbols and accepts a rank only up to the
// escape rank of its list, which holds at most 64 symbols, so the longest code
// it accepts is rank 63 (the escape at rank 64 can only name a listed symbol
// and is rejected), and it accepts at most 64 escapes, each adding a symbol.
// A code it rejects ends the decoding. The bound is nearly reached: a stream
// that always sends the last symbol of the list keeps it at 44 bits a symbol.
inline constexpr std::size_t kMaxStreamBytes =
    (kPlaneCount * 8 + std::size_t{kPlaneCount} * (kPlaneSize - 1) * 44 + kMaxSymbols * kLiteralBits + 7) / 8;

// Converts the RGB buffer to Y, U, V and codes it. Afterwards the buffer holds
// the Y, U, V planes exactly as a decoder will rebuild them. `stream` must
// write to at least kMaxStreamBytes of memory; `model` must be fresh.
void encode_image(ImageBuffer& buffer, RankModel& model, BitWriter& stream);

// Rebuilds the planes and converts them to RGB. `model` must be fresh.
Status decode_image(BitReader& stream, RankModel& model, ImageBuffer& buffer);

// Which encoder chooses the symbols. Every decoder reads the streams of both.
enum class Encoder {
  standard,  // truncated residuals: the format's reference choices, byte for byte
  quality,   // nearest reconstructions: higher fidelity at no more bits
};

// The same on whole memory blocks, each call with a state of its own. The
// buffer passed to compress_image ends up holding the reconstruction in RGB.
std::vector<std::uint8_t> compress_image(ImageBuffer& buffer, Encoder encoder = Encoder::standard);
Status expand_image(std::span<const std::uint8_t> stream, ImageBuffer& buffer);

// compress_image without its last two steps, for a caller that only writes the
// stream: the stream goes to `out`, which must have room for kMaxStreamBytes,
// and its length in bytes comes back; the buffer is left holding the Y, U, V
// planes, not converted back to RGB. That saves a pass over the picture, and
// a copy of the stream. Pages of `out` past the stream are never touched.
std::size_t compress_image_into(ImageBuffer& buffer, Encoder encoder, std::uint8_t* out);

// Calls with `threads`: 1 runs on the calling thread alone, as the calls
// without; 2 or more lets the standard encoder and the decoder run their
// data-parallel stage on one more thread, for the time of the call, a few
// bands of rows behind or ahead of the serial stage. The stream and the
// picture are the same byte for byte. Where no thread can be started, the call
// runs on the calling thread alone.
std::size_t compress_image_into(ImageBuffer& buffer, Encoder encoder, std::uint8_t* out, int threads);
Status expand_image(std::span<const std::uint8_t> stream, ImageBuffer& buffer, int threads);

// The same from and to interleaved RGB, with the colour transform and the
// interleaving in one pass. `buffer` is working memory: afterwards it holds
// the Y, U, V planes as a decoder rebuilds them. expand_to_rgb writes `rgb`
// only once the whole stream has been read without error.
std::size_t compress_rgb_into(std::span<const std::uint8_t, kImageBytes> rgb, ImageBuffer& buffer, Encoder encoder,
                              std::uint8_t* out, int threads = 1);
Status expand_to_rgb(std::span<const std::uint8_t> stream, ImageBuffer& buffer,
                     std::span<std::uint8_t, kImageBytes> rgb, int threads = 1);

}  // namespace rankpic
