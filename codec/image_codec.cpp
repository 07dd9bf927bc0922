#include "codec/image_codec.h"

#include <algorithm>

#include "codec/color_transform.h"
#include "codec/plane_coder.h"
#include "codec/quality_encoder.h"

namespace rankpic {

void encode_image(ImageBuffer& buffer, RankModel& model, BitStream& stream) {
  rgb_to_yuv(buffer);
  for (int p = 0; p < kPlaneCount; ++p) encode_plane(plane_of(buffer, p), model, stream);
  flush_bits(stream);
}

Status decode_image(BitStream& stream, RankModel& model, ImageBuffer& buffer) {
  for (int p = 0; p < kPlaneCount; ++p) {
    if (Status status = decode_plane(plane_of(buffer, p), model, stream); status != Status::ok) return status;
  }
  if (read_past_end(stream)) return Status::stream_ends_early;
  yuv_to_rgb(buffer);
  return Status::ok;
}

std::size_t compress_image_into(ImageBuffer& buffer, rankpic_encoder encoder, std::uint8_t* out) {
  RankModel model;
  BitStream stream = bit_writer(out);
  if (encoder == RANKPIC_ENCODER_QUALITY) {
    encode_image_for_quality(buffer, model, stream);
  } else {
    encode_image(buffer, model, stream);
  }
  return stream.position;
}

Status expand_image(std::span<const std::uint8_t> bytes, ImageBuffer& buffer) {
  // The reader does arithmetic on the input pointer, so an empty stream gets a real one.
  static constexpr std::uint8_t kNoBytes[1] = {};
  RankModel model;
  // No stream needs more than RANKPIC_MAX_STREAM_BYTES; what follows is ignored anyway,
  // and the reader's bit counts then stay far from overflowing.
  BitStream stream = bit_reader(bytes.empty() ? kNoBytes : bytes.data(),
                                std::min<std::size_t>(bytes.size(), RANKPIC_MAX_STREAM_BYTES));
  return decode_image(stream, model, buffer);
}

}  // namespace rankpic
