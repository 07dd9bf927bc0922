// wanted_row with WebAssembly's 128-bit SIMD, 16 pixels a step in two halves
// of 8 in 16-bit lanes, as wanted_sse2.cpp works them. WebAssembly has no high
// half of a 16-bit product: the divisions by 70 widen to 32-bit products.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_WASM

#include <wasm_simd128.h>

#include "codec/kernels/kernels.h"
#include "codec/kernels/wanted.h"
#include "codec/picture_size.h"

namespace rankpic::kernels::wasm {

namespace {

// Finds the grid point, among values congruent to offset modulo 8 within 0..255, nearest value4 /
// 4; a tie keeps the lower one. Example: value4 100 and offset 3 give floor 25, below 19 and then
// 27, because 4 * 19 - 100 = -24 is under -16.
inline v128_t nearest_on_grid(v128_t value4, v128_t offset) {
  const v128_t eight = wasm_i16x8_splat(8), zero = wasm_i16x8_splat(0);
  // The unsigned shift is fine because the clamp has already made every lane 0..1020.
  const v128_t floor = wasm_u16x8_shr(wasm_i16x8_min(wasm_i16x8_max(value4, zero), wasm_i16x8_splat(1020)), 2);
  // Subtracting (floor - offset) & 7 steps down to the grid point at or below floor; the and also
  // works when that difference is negative.
  const v128_t below = wasm_i16x8_sub(floor, wasm_v128_and(wasm_i16x8_sub(floor, offset), wasm_i16x8_splat(7)));
  const v128_t above_is_nearer = wasm_i16x8_lt(wasm_i16x8_sub(wasm_i16x8_shl(below, 2), value4), wasm_i16x8_splat(-16));
  // Each comparison yields all ones where true, so ANDing it with eight adds 8 in just those
  // lanes.
  v128_t nearest = wasm_i16x8_add(below, wasm_v128_and(above_is_nearer, eight));
  // Lanes pushed under 0 by below step up; lanes past 255 step back down on the next line.
  nearest = wasm_i16x8_add(nearest, wasm_v128_and(wasm_i16x8_lt(nearest, zero), eight));
  return wasm_i16x8_sub(nearest, wasm_v128_and(wasm_i16x8_gt(nearest, wasm_i16x8_splat(255)), eight));
}

inline v128_t divided(v128_t x) {
  // Each half of the lanes is multiplied into full 32-bit products and shifted by the whole
  // kReciprocalShift, which leaves the floor of the quotient.
  const v128_t reciprocal = wasm_i16x8_splat(wanted::kReciprocal);
  const v128_t low = wasm_i32x4_shr(wasm_i32x4_extmul_low_i16x8(x, reciprocal), wanted::kReciprocalShift);
  const v128_t high = wasm_i32x4_shr(wasm_i32x4_extmul_high_i16x8(x, reciprocal), wanted::kReciprocalShift);
  // The narrowing is signed and saturating. Subtracting x >> 15, which is -1 in negative lanes,
  // adds one there, so negative quotients round toward zero like the plain build's division.
  return wasm_i16x8_sub(wasm_i16x8_narrow_i32x4(low, high), wasm_i16x8_shr(x, 15));
}

template <int P>
inline v128_t wanted8(v128_t r, v128_t g, v128_t b, const v128_t offset[3]) {
  const v128_t c512 = wasm_i16x8_splat(512);
  // r + 2g + b is four times Y, 0..1020 for byte inputs.
  const v128_t y4 = wasm_i16x8_add(wasm_i16x8_add(r, wasm_i16x8_add(g, g)), b);
  if constexpr (P == 0) return y4;
  const v128_t u4 = wasm_i16x8_sub(wasm_i16x8_add(wasm_i16x8_add(b, b), c512), wasm_i16x8_add(r, g));
  const v128_t y_error = wasm_i16x8_sub(wasm_i16x8_shl(nearest_on_grid(y4, offset[0]), 2), y4);
  const v128_t y_weighed = wasm_i16x8_mul(y_error, wasm_i16x8_splat(wanted::kYWeight));
  const v128_t u = wasm_i16x8_sub(u4, divided(y_weighed));
  if constexpr (P == 1) return u;
  const v128_t v4 = wasm_i16x8_sub(wasm_i16x8_add(wasm_i16x8_add(r, r), c512), wasm_i16x8_add(g, b));
  // The grid point comes from the moved u, while the error is measured from the exact u4, as the
  // plain build does.
  const v128_t u_error = wasm_i16x8_sub(wasm_i16x8_shl(nearest_on_grid(u, offset[1]), 2), u4);
  const v128_t u_weighed = wasm_i16x8_mul(u_error, wasm_i16x8_splat(wanted::kUWeight));
  // The two weighted errors share one division, as in the plain build.
  return wasm_i16x8_sub(v4, divided(wasm_i16x8_add(y_weighed, u_weighed)));
}

template <int P>
void wanted_values(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const GridOffsets& offsets,
                   std::int16_t* wanted) {
  const v128_t offset[3] = {wasm_i16x8_splat(std::int16_t(offsets[0])), wasm_i16x8_splat(std::int16_t(offsets[1])),
                            wasm_i16x8_splat(std::int16_t(offsets[2]))};
  static_assert(kPictureWidth % 16 == 0);
  // The 640 columns take 40 steps of 16, with no leftover tail.
  for (int i = 0; i < kPictureWidth; i += 16) {
    const v128_t r8 = wasm_v128_load(r + i), g8 = wasm_v128_load(g + i), b8 = wasm_v128_load(b + i);
    // Extending zero-fills each byte to 16 bits: the low 8 pixels here, the high 8 on the next
    // store.
    wasm_v128_store(wanted + i, wanted8<P>(wasm_u16x8_extend_low_u8x16(r8), wasm_u16x8_extend_low_u8x16(g8),
                                           wasm_u16x8_extend_low_u8x16(b8), offset));
    wasm_v128_store(wanted + i + 8, wanted8<P>(wasm_u16x8_extend_high_u8x16(r8), wasm_u16x8_extend_high_u8x16(g8),
                                               wasm_u16x8_extend_high_u8x16(b8), offset));
  }
}

}  // namespace

void wanted_row(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const GridOffsets& offsets,
                int plane, std::int16_t* wanted) {
  // A plane outside 0..2 writes nothing.
  if (plane == 0) wanted_values<0>(r, g, b, offsets, wanted);
  if (plane == 1) wanted_values<1>(r, g, b, offsets, wanted);
  if (plane == 2) wanted_values<2>(r, g, b, offsets, wanted);
}

}  // namespace rankpic::kernels::wasm

#endif
