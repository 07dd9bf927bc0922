// route_row with WebAssembly's 128-bit SIMD, 16 samples a step, as
// route_sse2.cpp works them; a byte shift moves the residual's five high bits
// down and drops the rest.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_WASM

#include <wasm_simd128.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::wasm {

void route_row(const std::uint8_t* row, const LeadingSymbols& leading, std::uint8_t* packed) {
  const v128_t upper_flag = wasm_i8x16_splat(kPackedUpperFlag);
  v128_t leader[kLeadingRanks];
  for (int k = 0; k < kLeadingRanks; ++k) leader[k] = wasm_u8x16_splat(leading.packed[std::size_t(k)]);
  static_assert(kPictureWidth % 16 == 0);
  for (int i = 0; i < kPictureWidth; i += 16) {
    const v128_t x = wasm_v128_load(row + i);
    const v128_t left = wasm_v128_load(row + i - 1);
    const v128_t upper = wasm_v128_load(row + i - kPictureWidth);
    const v128_t via_left = wasm_u8x16_shr(wasm_i8x16_sub(x, left), 3);
    const v128_t via_upper = wasm_v128_or(wasm_u8x16_shr(wasm_i8x16_sub(x, upper), 3), upper_flag);
    v128_t upper_seen = wasm_i8x16_splat(0), left_first = wasm_i8x16_splat(0);
    for (int k = 0; k < kLeadingRanks; ++k) {
      left_first = wasm_v128_or(left_first, wasm_v128_andnot(wasm_i8x16_eq(via_left, leader[k]), upper_seen));
      upper_seen = wasm_v128_or(upper_seen, wasm_i8x16_eq(via_upper, leader[k]));
    }
    wasm_v128_store(packed + i, wasm_v128_bitselect(via_left, via_upper, left_first));
  }
}

}  // namespace rankpic::kernels::wasm

#endif
