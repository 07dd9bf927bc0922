// rebuild_row with WebAssembly's 128-bit SIMD, 16 samples a step, as
// rebuild_row_sse2.cpp works them: a running sum that restarts from the sample
// above at every upper-neighbour symbol, in four doubling steps.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_WASM

#include <wasm_simd128.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::wasm {

namespace {

// Every lane k places up, zeros below: the lane k before each lane.
template <int kLanes>
v128_t lanes_up(v128_t v) {
  const v128_t zero = wasm_i8x16_splat(0);
  return wasm_i8x16_shuffle(zero, v, 16 - kLanes, 17 - kLanes, 18 - kLanes, 19 - kLanes, 20 - kLanes, 21 - kLanes,
                            22 - kLanes, 23 - kLanes, 24 - kLanes, 25 - kLanes, 26 - kLanes, 27 - kLanes, 28 - kLanes,
                            29 - kLanes, 30 - kLanes, 31 - kLanes);
}

}  // namespace

void rebuild_row(std::uint8_t* row, const std::uint8_t* above, const std::uint8_t* packed) {
  const v128_t upper_flag = wasm_i8x16_splat(kPackedUpperFlag);
  // The sample left of the step, in every lane.
  v128_t carry = wasm_i8x16_splat(std::int8_t(above[kPictureWidth - 1]));
  for (int i = 0; i < kPictureWidth; i += 16) {
    const v128_t code = wasm_v128_load(packed + i);
    const v128_t upper = wasm_v128_load(above + i);
    v128_t restart = wasm_i8x16_eq(wasm_v128_and(code, upper_flag), upper_flag);
    // A byte shift by 3 leaves the residual and drops the predictor bit.
    v128_t sum = wasm_i8x16_add(wasm_i8x16_shl(code, 3), wasm_v128_and(restart, upper));
    sum = wasm_i8x16_add(sum, wasm_v128_andnot(lanes_up<1>(sum), restart));
    restart = wasm_v128_or(restart, lanes_up<1>(restart));
    sum = wasm_i8x16_add(sum, wasm_v128_andnot(lanes_up<2>(sum), restart));
    restart = wasm_v128_or(restart, lanes_up<2>(restart));
    sum = wasm_i8x16_add(sum, wasm_v128_andnot(lanes_up<4>(sum), restart));
    restart = wasm_v128_or(restart, lanes_up<4>(restart));
    sum = wasm_i8x16_add(sum, wasm_v128_andnot(lanes_up<8>(sum), restart));
    restart = wasm_v128_or(restart, lanes_up<8>(restart));
    sum = wasm_i8x16_add(sum, wasm_v128_andnot(carry, restart));
    wasm_v128_store(row + i, sum);
    carry = wasm_i8x16_shuffle(sum, sum, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15);
  }
}

}  // namespace rankpic::kernels::wasm

#endif
