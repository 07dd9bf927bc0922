// The whole picture: colour transform, then planes 0, 1 and 2 through one bit
// stream and one rank model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/bit_stream.h"
#include "codec/image_buffer.h"
#include "codec/rank_model.h"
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
// write to at least kMaxStreamBytes of memory; `model` must be fresh.
void encode_image(ImageBuffer& buffer, RankModel& model, BitStream& stream);

// Rebuilds the planes and converts them to RGB. `model` must be fresh.
Status decode_image(BitStream& stream, RankModel& model, ImageBuffer& buffer);

// Codes the RGB buffer with either encoder, each call with a state of its own.
// The stream goes to `out`, which must have room for RANKPIC_MAX_STREAM_BYTES, and its
// length in bytes comes back; pages of `out` past the stream are never touched.
// The buffer is left holding the Y, U, V planes a decoder rebuilds.
std::size_t compress_image_into(ImageBuffer& buffer, rankpic_encoder encoder, std::uint8_t* out);

// Decodes a whole stream into RGB planes, with a state of its own.
Status expand_image(std::span<const std::uint8_t> stream, ImageBuffer& buffer);

}  // namespace rankpic
