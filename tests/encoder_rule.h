// The standard encoder's rule one sample at a time, as docs/FORMAT.md,
// section 11, writes it: the oracle the encoder's stages are checked against.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/bands.h"

namespace rankpic::test_support {

// Returns the truncated residual of `current` against `predictor` and replaces
// `current` with its reconstruction, predictor + q modulo 256. Where the
// truncated residual would wrap below 0 (2 after 5 would come back as 253),
// the next step up is taken instead.
inline int quantize_residual(std::uint8_t& current, std::uint8_t predictor) {
  const int sample = current;
  int q = (sample - predictor) & kResidualMask;
  if (((predictor + q) & 0xFF) > sample) q = (q + 8) & kResidualMask;
  current = static_cast<std::uint8_t>(predictor + q);
  return q;
}

// A whole plane, each sample predicted from the samples rebuilt before it:
// the literals (the first sample as it is); `s` becomes the rebuilt plane.
inline std::vector<std::uint8_t> symbols_one_by_one(std::vector<std::uint8_t>& s) {
  std::vector<std::uint8_t> packed(kPlaneSize);
  packed[0] = s[0];
  for (std::size_t i = 1; i < kPlaneSize; ++i) {
    const int sample = s[i], left = s[i - 1];
    const int upper = i >= kPictureWidth ? s[i - kPictureWidth] : -1;
    const bool from_upper = upper >= 0 && std::abs(sample - upper) <= std::abs(sample - left);
    const int q = quantize_residual(s[i], std::uint8_t(from_upper ? upper : left));
    packed[i] = std::uint8_t((q + (from_upper ? kUpperFlag : 0)) >> 3);
  }
  return packed;
}

}  // namespace rankpic::test_support
