#include "codec/image_codec.h"

#include <algorithm>
#include <memory>

#include "codec/color_transform.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"
#include "codec/quality_encoder.h"

namespace rankpic {

void encode_image(ImageBuffer& buffer, RankModel& model, BitWriter& stream) {
  rgb_to_yuv(buffer);
  for (int p = 0; p < kPlaneCount; ++p) encode_plane(plane_of(buffer, p), model, stream);
  flush_bits(stream);
}

Status decode_image(BitReader& stream, RankModel& model, ImageBuffer& buffer) {
  for (int p = 0; p < kPlaneCount; ++p) {
    if (Status status = decode_plane(plane_of(buffer, p), model, stream); status != Status::ok) return status;
  }
  if (read_past_end(stream)) return Status::stream_ends_early;
  yuv_to_rgb(buffer);
  return Status::ok;
}

std::size_t compress_image_into(ImageBuffer& buffer, Encoder encoder, std::uint8_t* out) {
  RankModel model;
  BitWriter stream = bit_writer(out);
  if (encoder == Encoder::quality) {
    encode_image_for_quality(buffer, model, stream);
  } else {
    encode_image(buffer, model, stream);
  }
  return stream.position;
}

std::vector<std::uint8_t> compress_image(ImageBuffer& buffer, Encoder encoder) {
  // Room for the longest stream, left uninitialised: a vector would write all
  // 4.2 MB first and make it resident, while a picture needs about a twentieth
  // of it. The memory only ever written through the stream is copied out.
  const auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxStreamBytes);
  const std::size_t length = compress_image_into(buffer, encoder, scratch.get());
  yuv_to_rgb(buffer);
  return std::vector<std::uint8_t>(scratch.get(), scratch.get() + length);
}

Status expand_image(std::span<const std::uint8_t> bytes, ImageBuffer& buffer) {
  // The reader does arithmetic on the input pointer, so an empty stream gets a real one.
  static constexpr std::uint8_t kNoBytes[1] = {};
  RankModel model;
  // No stream needs more than kMaxStreamBytes; what follows is ignored anyway,
  // and the reader's bit counts then stay far from overflowing.
  BitReader stream = bit_reader(bytes.empty() ? kNoBytes : bytes.data(), std::min(bytes.size(), kMaxStreamBytes));
  return decode_image(stream, model, buffer);
}

}  // namespace rankpic
