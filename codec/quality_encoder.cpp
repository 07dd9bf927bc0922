#include "codec/quality_encoder.h"

#include <cstdlib>

#include "codec/color_transform.h"

namespace rankpic {

namespace {

void encode_plane_for_quality(std::uint8_t* s, RankModel& model, BitStream& stream) {
  put_bits(stream, s[0], 8);
  for (int i = 1; i < kImageWidth; ++i) encode_symbol(model, stream, quantize_nearest(s[i], s[i - 1]));
  for (int i = kImageWidth; i < kPlaneSize; ++i) {
    const int left_error = std::abs(s[i] - s[i - 1]);
    const int upper_error = std::abs(s[i] - s[i - kImageWidth]);
    const int symbol = left_error < upper_error ? quantize_nearest(s[i], s[i - 1])
                                                : quantize_nearest(s[i], s[i - kImageWidth]) + kUpperFlag;
    encode_symbol(model, stream, symbol);
  }
}

}  // namespace

void encode_image_for_quality(ImageBuffer& buffer, RankModel& model, BitStream& stream) {
  rgb_to_yuv(buffer);
  for (int p = 0; p < kPlaneCount; ++p) encode_plane_for_quality(plane_of(buffer, p), model, stream);
  flush_bits(stream);
}

}  // namespace rankpic
