// An encoder that spends the format's freedom on fidelity. A decoder rebuilds
// whatever residual step and predictor the encoder sends, so the encoder may
// choose any of them; this one picks the reconstruction nearest to each sample
// instead of truncating toward it. The stream is read by every decoder.
#pragma once

#include "codec/bit_stream.h"
#include "codec/image_buffer.h"
#include "codec/plane_coder.h"
#include "codec/rank_model.h"

namespace rankpic {

// Like quantize_residual, but rebuilds the sample as the nearest of the 32
// reachable values that does not wrap: 0 to 4 below it or 1 to 3 above.
inline int quantize_nearest(std::uint8_t& current, std::uint8_t predictor) {
  const int sample = current;
  int q = (sample - predictor) & kResidualMask;
  int rebuilt = sample - ((sample - predictor) & 7);
  if (rebuilt < 0 || (sample - rebuilt > 4 && rebuilt + 8 <= 255)) {
    q = (q + 8) & kResidualMask;
    rebuilt += 8;
  }
  current = static_cast<std::uint8_t>(rebuilt);
  return q;
}

// As encode_image: RGB in, the reconstructed Y, U, V planes out, stream written.
void encode_image_for_quality(ImageBuffer& buffer, RankModel& model, BitStream& stream);

}  // namespace rankpic
