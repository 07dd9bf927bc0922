// route_row with NEON, 16 samples a step, as route_sse2.cpp works them; a
// byte shift moves the residual's five high bits down and drops the rest.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_NEON

#include <arm_neon.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::neon {

void route_row(const std::uint8_t* row, const LeadingSymbols& leading, std::uint8_t* packed) {
  const uint8x16_t upper_flag = vdupq_n_u8(kPackedUpperFlag);
  uint8x16_t leader[kLeadingRanks];
  for (int k = 0; k < kLeadingRanks; ++k) leader[k] = vdupq_n_u8(leading.packed[std::size_t(k)]);
  static_assert(kPictureWidth % 16 == 0);
  for (int i = 0; i < kPictureWidth; i += 16) {
    const uint8x16_t x = vld1q_u8(row + i);
    const uint8x16_t left = vld1q_u8(row + i - 1);
    const uint8x16_t upper = vld1q_u8(row + i - kPictureWidth);
    const uint8x16_t via_left = vshrq_n_u8(vsubq_u8(x, left), 3);
    const uint8x16_t via_upper = vorrq_u8(vshrq_n_u8(vsubq_u8(x, upper), 3), upper_flag);
    uint8x16_t upper_seen = vdupq_n_u8(0), left_first = vdupq_n_u8(0);
    for (int k = 0; k < kLeadingRanks; ++k) {
      left_first = vorrq_u8(left_first, vbicq_u8(vceqq_u8(via_left, leader[k]), upper_seen));
      upper_seen = vorrq_u8(upper_seen, vceqq_u8(via_upper, leader[k]));
    }
    vst1q_u8(packed + i, vbslq_u8(left_first, via_left, via_upper));
  }
}

}  // namespace rankpic::kernels::neon

#endif
