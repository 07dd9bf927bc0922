// find_row with WebAssembly's 128-bit SIMD, 16 samples a step, as
// find_row_sse2.cpp works them.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_WASM

#include <wasm_simd128.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::wasm {

void find_row(std::uint8_t* row, const std::uint8_t* above, int first, std::uint8_t* packed) {
  const v128_t grid = wasm_i8x16_splat(std::int8_t(first));
  const v128_t seven = wasm_i8x16_splat(7), eight = wasm_i8x16_splat(8), zero = wasm_i8x16_splat(0);
  const v128_t upper_flag = wasm_i8x16_splat(kPackedUpperFlag);
  // Lane 15: the rebuilt sample before the row.
  v128_t before = wasm_i8x16_splat(std::int8_t(above[kPictureWidth - 1]));
  for (int i = 0; i < kPictureWidth; i += 16) {
    const v128_t x = wasm_v128_load(row + i);
    const v128_t upper = wasm_v128_load(above + i);
    const v128_t below_by = wasm_v128_and(wasm_i8x16_sub(x, grid), seven);
    const v128_t wraps = wasm_i8x16_eq(wasm_u8x16_sub_sat(below_by, x), zero);  // all ones where it does NOT wrap
    const v128_t rebuilt = wasm_i8x16_add(wasm_i8x16_sub(x, below_by), wasm_v128_andnot(eight, wraps));
    const v128_t left =
        wasm_i8x16_shuffle(before, rebuilt, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30);
    before = rebuilt;
    const v128_t to_left = wasm_v128_or(wasm_u8x16_sub_sat(x, left), wasm_u8x16_sub_sat(left, x));
    const v128_t to_upper = wasm_v128_or(wasm_u8x16_sub_sat(x, upper), wasm_u8x16_sub_sat(upper, x));
    const v128_t from_upper = wasm_i8x16_eq(wasm_u8x16_min(to_left, to_upper), to_upper);
    const v128_t predictor = wasm_v128_bitselect(upper, left, from_upper);
    // The residual's five high bits, moved down: a byte shift drops the rest.
    const v128_t q = wasm_u8x16_shr(wasm_i8x16_sub(rebuilt, predictor), 3);
    wasm_v128_store(packed + i, wasm_v128_or(q, wasm_v128_and(from_upper, upper_flag)));
    wasm_v128_store(row + i, rebuilt);
  }
}

}  // namespace rankpic::kernels::wasm

#endif
