// The whole picture: colour transform, then planes 0, 1 and 2 through one bit
// stream and one rank model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/bit_reader.h"
#include "codec/bit_writer.h"
#include "codec/image_buffer.h"
#include "codec/rank_code.h"
#include "codec/status.h"
#include "rankpic/rankpic.h"

namespace rankpic {

// No picture compresses to more than RANKPIC_MAX_STREAM_BYTES (docs/FORMAT.md
// derives it): three raw first samples, every symbol at the longest rank code a
// reader accepts (rank 63, 44 bits), and a 6-bit literal for each of the 64
// symbols. The bound is nearly reached: a stream that always sends the last
// symbol of the list keeps it at 44 bits a symbol.
static_assert(RANKPIC_MAX_STREAM_BYTES ==
              (kPlaneCount * 8 + std::size_t{kPlaneCount} * (kPlaneSize - 1) * 44 + kMaxSymbols * kLiteralBits + 7) /
                  8);

// Converts the RGB buffer to Y, U, V and codes it. Afterwards the buffer holds
// the Y, U, V planes exactly as a decoder will rebuild them. `stream` must
// write to at least RANKPIC_MAX_STREAM_BYTES of memory; `model` must be fresh.
void encode_image(ImageBuffer& buffer, RankModel& model, BitWriter& stream);

// Rebuilds the planes and converts them to RGB. `model` must be fresh.
Status decode_image(BitReader& stream, RankModel& model, ImageBuffer& buffer);

// Codes the RGB buffer with either encoder, each call with a state of its own.
// The stream goes to `out`, which must have room for RANKPIC_MAX_STREAM_BYTES, and its
// length in bytes comes back; pages of `out` past the stream are never touched.
// The buffer is left holding the Y, U, V planes a decoder rebuilds.
std::size_t compress_image_into(ImageBuffer& buffer, rankpic_encoder encoder, std::uint8_t* out);

// Decodes a whole stream into RGB planes, with a state of its own.
Status expand_image(std::span<const std::uint8_t> stream, ImageBuffer& buffer);

// Calls with `threads`: 1 runs on the calling thread alone, as the calls
// without; 2 or more lets the standard encoder and the decoder run their
// data-parallel stage on one more thread, for the time of the call, a few
// bands of rows behind or ahead of the serial stage. The stream and the
// picture are the same byte for byte. Where no thread can be started, the call
// runs on the calling thread alone.
std::size_t compress_image_into(ImageBuffer& buffer, rankpic_encoder encoder, std::uint8_t* out, int threads);
Status expand_image(std::span<const std::uint8_t> stream, ImageBuffer& buffer, int threads);

// The same from and to interleaved RGB, with the colour transform and the
// interleaving in one pass. `buffer` is working memory: afterwards it holds
// the Y, U, V planes as a decoder rebuilds them. expand_to_rgb writes `rgb`
// only once the whole stream has been read without error.
std::size_t compress_rgb_into(std::span<const std::uint8_t, kImageBytes> rgb, ImageBuffer& buffer,
                              rankpic_encoder encoder, std::uint8_t* out, int threads = 1);
Status expand_to_rgb(std::span<const std::uint8_t> stream, ImageBuffer& buffer,
                     std::span<std::uint8_t, kImageBytes> rgb, int threads = 1);

}  // namespace rankpic
