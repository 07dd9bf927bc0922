// rebuild_row with NEON, 16 samples a step, as rebuild_row_sse2.cpp works
// them: a running sum that restarts from the sample above at every
// upper-neighbour symbol, in four doubling steps; a lane shift is an extract
// from a register of zeros and the step's own.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_NEON

#include <arm_neon.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::neon {

namespace {

// Every lane k places up, zeros below: the lane k before each lane.
template <int kLanes>
uint8x16_t lanes_up(uint8x16_t v) {
  return vextq_u8(vdupq_n_u8(0), v, 16 - kLanes);
}

}  // namespace

void rebuild_row(std::uint8_t* row, const std::uint8_t* above, const std::uint8_t* packed) {
  const uint8x16_t upper_flag = vdupq_n_u8(kPackedUpperFlag);
  // The sample left of the step, in every lane.
  uint8x16_t carry = vdupq_n_u8(above[kPictureWidth - 1]);
  for (int i = 0; i < kPictureWidth; i += 16) {
    const uint8x16_t code = vld1q_u8(packed + i);
    const uint8x16_t upper = vld1q_u8(above + i);
    uint8x16_t restart = vtstq_u8(code, upper_flag);
    // A byte shift by 3 leaves the residual and drops the predictor bit.
    uint8x16_t sum = vaddq_u8(vshlq_n_u8(code, 3), vandq_u8(restart, upper));
    sum = vaddq_u8(sum, vbicq_u8(lanes_up<1>(sum), restart));
    restart = vorrq_u8(restart, lanes_up<1>(restart));
    sum = vaddq_u8(sum, vbicq_u8(lanes_up<2>(sum), restart));
    restart = vorrq_u8(restart, lanes_up<2>(restart));
    sum = vaddq_u8(sum, vbicq_u8(lanes_up<4>(sum), restart));
    restart = vorrq_u8(restart, lanes_up<4>(restart));
    sum = vaddq_u8(sum, vbicq_u8(lanes_up<8>(sum), restart));
    restart = vorrq_u8(restart, lanes_up<8>(restart));
    sum = vaddq_u8(sum, vbicq_u8(carry, restart));
    vst1q_u8(row + i, sum);
    carry = vdupq_laneq_u8(sum, 15);
  }
}

}  // namespace rankpic::kernels::neon

#endif
