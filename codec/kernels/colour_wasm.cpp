// The colour transform's plain loops (colour_loops.h) in WebAssembly, built
// with -msimd128 like the whole module: the compiler vectorises them with
// 128-bit registers and byte shuffles.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_WASM

#include "codec/kernels/colour_loops.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::wasm {

void forward_row(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, int plane, std::uint8_t* out) {
  forward_row_loops(pixels, order, plane_bytes, plane, out);
}

void inverse_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PixelOrder order,
                 std::size_t plane_bytes, std::uint8_t* pixels) {
  inverse_row_loops(y, u, v, order, plane_bytes, pixels);
}

}  // namespace rankpic::kernels::wasm

#endif
