// bytes_unequal with NEON, which has no movemask: each compare's lanes keep
// one bit of their byte's place in its group of eight, and three rounds of
// pairwise additions sum each group of eight into one byte, byte k of the
// result for bytes 8k .. 8k + 7.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace rankpic::kernels::neon {

inline std::uint64_t bytes_unequal(const std::uint8_t* bytes, std::uint8_t value) {
  const uint8x16_t pattern = vdupq_n_u8(value);
  constexpr std::uint8_t kPlaceBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t place = vld1q_u8(kPlaceBits);
  uint8x16_t equal[4];
  for (int k = 0; k < 4; ++k) equal[k] = vandq_u8(vceqq_u8(vld1q_u8(bytes + 16 * k), pattern), place);
  const uint8x16_t quarters = vpaddq_u8(vpaddq_u8(equal[0], equal[1]), vpaddq_u8(equal[2], equal[3]));
  const uint8x16_t eighths = vpaddq_u8(quarters, quarters);
  return ~vgetq_lane_u64(vreinterpretq_u64_u8(eighths), 0);
}

}  // namespace rankpic::kernels::neon
