// find_row with NEON, 16 samples a step, as find_row_sse2.cpp works them; NEON
// has the absolute difference and the bit select that SSE2 builds from two
// saturated differences and three logical operations, and a byte shift right
// that leaves the residual's five high bits alone.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_NEON

#include <arm_neon.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::neon {

void find_row(std::uint8_t* row, const std::uint8_t* above, int first, std::uint8_t* packed) {
  const uint8x16_t grid = vdupq_n_u8(std::uint8_t(first));
  const uint8x16_t seven = vdupq_n_u8(7), eight = vdupq_n_u8(8), zero = vdupq_n_u8(0);
  const uint8x16_t upper_flag = vdupq_n_u8(kPackedUpperFlag);
  // Lane 15: the rebuilt sample before the row.
  uint8x16_t before = vdupq_n_u8(above[kPictureWidth - 1]);
  static_assert(kPictureWidth % 16 == 0);
  for (int i = 0; i < kPictureWidth; i += 16) {
    const uint8x16_t x = vld1q_u8(row + i);
    const uint8x16_t upper = vld1q_u8(above + i);
    const uint8x16_t below_by = vandq_u8(vsubq_u8(x, grid), seven);
    const uint8x16_t wraps = vceqq_u8(vqsubq_u8(below_by, x), zero);  // all ones where it does NOT wrap
    const uint8x16_t rebuilt = vaddq_u8(vsubq_u8(x, below_by), vbicq_u8(eight, wraps));
    const uint8x16_t left = vextq_u8(before, rebuilt, 15);
    before = rebuilt;
    const uint8x16_t from_upper = vcleq_u8(vabdq_u8(x, upper), vabdq_u8(x, left));
    const uint8x16_t predictor = vbslq_u8(from_upper, upper, left);
    const uint8x16_t q = vshrq_n_u8(vsubq_u8(rebuilt, predictor), 3);
    vst1q_u8(packed + i, vorrq_u8(q, vandq_u8(from_upper, upper_flag)));
    vst1q_u8(row + i, rebuilt);
  }
}

}  // namespace rankpic::kernels::neon

#endif
