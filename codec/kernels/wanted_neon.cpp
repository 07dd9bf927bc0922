// wanted_row with NEON, 16 pixels a step in two halves of 8 in 16-bit lanes,
// as wanted_sse2.cpp works them: the doubling high half of a product, shifted
// one place further, gives the divisions by 70.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_NEON

#include <arm_neon.h>

#include "codec/kernels/kernels.h"
#include "codec/kernels/wanted.h"
#include "codec/picture_size.h"

namespace rankpic::kernels::neon {

namespace {

// Finds the grid point (a value congruent to offset modulo 8, in 0..255) nearest value4 / 4 in
// every lane. Example: value4 100 and offset 3 give floor 25 and below 19; 4 * 19 - 100 = -24 is
// under -16, so the result is 27.
inline int16x8_t nearest_on_grid(int16x8_t value4, int16x8_t offset) {
  const int16x8_t eight = vdupq_n_s16(8), zero = vdupq_n_s16(0);
  // Clamping to 0..1020 before the shift keeps floor in 0..255 even for negative or oversized
  // inputs.
  const int16x8_t floor = vshrq_n_s16(vminq_s16(vmaxq_s16(value4, zero), vdupq_n_s16(1020)), 2);
  const int16x8_t below = vsubq_s16(floor, vandq_s16(vsubq_s16(floor, offset), vdupq_n_s16(7)));
  // Above wins only when value4 lies more than 16 quarters past 4 * below, which is half a step of
  // 8; at exactly 16 the lower point stays.
  const uint16x8_t above_is_nearer = vcltq_s16(vsubq_s16(vshlq_n_s16(below, 2), value4), vdupq_n_s16(-16));
  int16x8_t nearest = vbslq_s16(above_is_nearer, vaddq_s16(below, eight), below);
  // below drops under 0 when floor lies beneath the lowest grid point, so one step up brings it
  // back; the next line takes back a step that passed 255.
  nearest = vbslq_s16(vcltq_s16(nearest, zero), vaddq_s16(nearest, eight), nearest);
  return vbslq_s16(vcgtq_s16(nearest, vdupq_n_s16(255)), vsubq_s16(nearest, eight), nearest);
}

inline int16x8_t divided(int16x8_t x) {
  const int16x8_t product = vqdmulhq_n_s16(x, wanted::kReciprocal);  // (x * kReciprocal) >> 15
  // vqdmulh has already doubled the product, so only kReciprocalShift - 15 places remain. x >> 15
  // is -1 in negative lanes, and subtracting it adds one there, so negative quotients round toward
  // zero like the plain build's division.
  return vsubq_s16(vshrq_n_s16(product, wanted::kReciprocalShift - 15), vshrq_n_s16(x, 15));
}

template <int P>
inline int16x8_t wanted8(int16x8_t r, int16x8_t g, int16x8_t b, const int16x8_t offset[3]) {
  const int16x8_t c512 = vdupq_n_s16(512);
  // This is four times Y: r + 2g + b is 0..1020 for byte inputs, so it fits a 16-bit lane.
  const int16x8_t y4 = vaddq_s16(vaddq_s16(r, vaddq_s16(g, g)), b);
  if constexpr (P == 0) return y4;
  const int16x8_t u4 = vsubq_s16(vaddq_s16(vaddq_s16(b, b), c512), vaddq_s16(r, g));
  const int16x8_t y_error = vsubq_s16(vshlq_n_s16(nearest_on_grid(y4, offset[0]), 2), y4);
  const int16x8_t y_weighed = vmulq_n_s16(y_error, wanted::kYWeight);
  const int16x8_t u = vsubq_s16(u4, divided(y_weighed));
  if constexpr (P == 1) return u;
  const int16x8_t v4 = vsubq_s16(vaddq_s16(vaddq_s16(r, r), c512), vaddq_s16(g, b));
  // The grid point is found for the moved u, but the error is measured against the exact u4, as in
  // the plain build.
  const int16x8_t u_error = vsubq_s16(vshlq_n_s16(nearest_on_grid(u, offset[1]), 2), u4);
  return vsubq_s16(v4, divided(vmlaq_n_s16(y_weighed, u_error, wanted::kUWeight)));
}

// Zero-extends each byte, so the signed lanes read 0..255 unchanged.
inline int16x8_t widened(uint8x8_t bytes) { return vreinterpretq_s16_u16(vmovl_u8(bytes)); }

template <int P>
void wanted_values(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const GridOffsets& offsets,
                   std::int16_t* wanted) {
  const int16x8_t offset[3] = {vdupq_n_s16(std::int16_t(offsets[0])), vdupq_n_s16(std::int16_t(offsets[1])),
                               vdupq_n_s16(std::int16_t(offsets[2]))};
  static_assert(kPictureWidth % 16 == 0);
  // The 640 columns take 40 steps of 16, and the static_assert rules out a leftover tail.
  for (int i = 0; i < kPictureWidth; i += 16) {
    const uint8x16_t r8 = vld1q_u8(r + i), g8 = vld1q_u8(g + i), b8 = vld1q_u8(b + i);
    vst1q_s16(wanted + i,
              wanted8<P>(widened(vget_low_u8(r8)), widened(vget_low_u8(g8)), widened(vget_low_u8(b8)), offset));
    vst1q_s16(wanted + i + 8,
              wanted8<P>(widened(vget_high_u8(r8)), widened(vget_high_u8(g8)), widened(vget_high_u8(b8)), offset));
  }
}

}  // namespace

void wanted_row(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const GridOffsets& offsets,
                int plane, std::int16_t* wanted) {
  // Any plane other than 0, 1 or 2 leaves wanted unwritten.
  if (plane == 0) wanted_values<0>(r, g, b, offsets, wanted);
  if (plane == 1) wanted_values<1>(r, g, b, offsets, wanted);
  if (plane == 2) wanted_values<2>(r, g, b, offsets, wanted);
}

}  // namespace rankpic::kernels::neon

#endif
