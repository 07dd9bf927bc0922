// bytes_unequal with WebAssembly's 128-bit SIMD: a compare and a bitmask a
// 16-byte step.
#pragma once

#include <wasm_simd128.h>

#include <cstdint>

namespace rankpic::kernels::wasm {

inline std::uint64_t bytes_unequal(const std::uint8_t* bytes, std::uint8_t value) {
  const v128_t pattern = wasm_i8x16_splat(std::int8_t(value));
  std::uint64_t equal = 0;
  for (int j = 0; j < 64; j += 16) {
    const v128_t chunk = wasm_v128_load(bytes + j);
    equal |= std::uint64_t(wasm_i8x16_bitmask(wasm_i8x16_eq(chunk, pattern))) << j;
  }
  return ~equal;
}

}  // namespace rankpic::kernels::wasm
