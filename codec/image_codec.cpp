#include "codec/image_codec.h"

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

std::vector<std::uint8_t> compress_image(ImageBuffer& buffer, Encoder encoder) {
  std::vector<std::uint8_t> bytes(kMaxStreamBytes);
  RankModel model;
  BitStream stream = bit_writer(bytes.data());
  if (encoder == Encoder::quality) {
    encode_image_for_quality(buffer, model, stream);
  } else {
    encode_image(buffer, model, stream);
  }
  bytes.resize(stream.position);
  yuv_to_rgb(buffer);
  return bytes;
}

Status expand_image(std::span<const std::uint8_t> bytes, ImageBuffer& buffer) {
  RankModel model;
  BitStream stream = bit_reader(bytes.data(), bytes.size());
  return decode_image(stream, model, buffer);
}

}  // namespace rankpic
