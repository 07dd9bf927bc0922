#include "nearest_step_encoder.h"

#include <cstdlib>

#include "codec/plane_encoder.h"
#include "codec/rank_code.h"
#include "encoder_rule.h"
#include "test_pictures.h"

namespace rankpic::test_support {

namespace {

// The grid value (congruent to `first` modulo 8) nearest `sample`, the upper
// one on a tie, and the other one where it would leave 0..255: what rounding
// the residual to the nearest multiple of 8 rebuilds, whichever neighbour
// predicts, without wrapping.
int nearest_rebuilt(int sample, int first) {
  const int below = sample - ((sample - first) & 7);
  int rebuilt = sample - below >= 4 ? below + 8 : below;
  if (rebuilt > 255) rebuilt -= 8;
  if (rebuilt < 0) rebuilt += 8;
  return rebuilt;
}

void encode_plane_nearest(std::uint8_t* s, SymbolList& model, BitWriter& stream) {
  const int first = s[0];
  put_bits(stream, s[0], 8);
  for (int i = 1; i < kPlaneSize; ++i) {
    const int sample = s[i], left = s[i - 1];
    int predictor = left, flag = 0;
    if (i >= kPictureWidth) {
      const int upper = s[i - kPictureWidth];
      if (std::abs(sample - left) >= std::abs(sample - upper)) {
        predictor = upper;
        flag = kUpperFlag;
      }
    }
    const int rebuilt = nearest_rebuilt(sample, first);
    s[i] = std::uint8_t(rebuilt);
    encode_symbol(model, stream, ((rebuilt - predictor) & kResidualMask) | flag);
  }
}

}  // namespace

std::vector<std::uint8_t> compress_nearest_step(Planes& buffer) {
  std::vector<std::uint8_t> stream(RANKPIC_MAX_STREAM_BYTES);
  SymbolList model;
  BitWriter writer = bit_writer(stream.data(), stream.size());
  rgb_to_yuv(buffer);
  for (int p = 0; p < kPlaneCount; ++p) encode_plane_nearest(plane_of(buffer, p), model, writer);
  flush_bits(writer);
  stream.resize(writer.position);
  yuv_to_rgb(buffer);
  return stream;
}

}  // namespace rankpic::test_support
