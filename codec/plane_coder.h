// The closed-loop predictive coder for one plane of kPlaneSize samples.
//
// Compressed file: no header, one bit stream across all three planes.
//   plane 0: first sample, 8 raw bits; kPlaneSize - 1 symbol codes in raster order
//   plane 1: the same, starting wherever plane 0 ended (no byte alignment)
//   plane 2: the same
//   fill:    0 to 7 zero bits completing the last byte; anything after is ignored
//
// A symbol is q + 256 * d: q the residual with its three low bits cleared
// (0, 8, ..., 248), d the predictor (0 the left sample, 1 the one above).
// The plane is one line of 256000 samples: the left neighbour of a row's first
// sample is the last sample of the row above. Row 0 always predicts from the left.
#pragma once

#include <cstdint>

#include "codec/bit_stream.h"
#include "codec/image_buffer.h"
#include "codec/rank_model.h"
#include "codec/status.h"

namespace rankpic {

inline constexpr int kResidualMask = 0xF8;  // 11111000: the five high bits of a residual
inline constexpr int kUpperFlag = 256;      // symbol bit 8: predicted from the sample above

// Returns the quantized residual of `current` against `predictor` and replaces
// `current` with its reconstruction, predictor + q modulo 256.
//
// Truncating the residual rebuilds a sample 0 to 7 below its value. Where that
// would pass below 0 and wrap to the top of the range (2 after 5 would come back
// as 253, black after white as white), the next step up is taken instead, so the
// sample comes back 1 to 7 above its value. Decoders see only q and are unaffected.
inline int quantize_residual(std::uint8_t& current, std::uint8_t predictor) {
  const int sample = current;
  int q = (sample - predictor) & kResidualMask;
  if (((predictor + q) & 0xFF) > sample) q = (q + 8) & kResidualMask;
  current = static_cast<std::uint8_t>(predictor + q);
  return q;
}

void encode_plane(std::uint8_t* plane, RankModel& model, BitStream& stream);
Status decode_plane(std::uint8_t* plane, RankModel& model, BitStream& stream);

}  // namespace rankpic
