// The WebAssembly SIMD build of quantize_pixels: its quantizer (kernels/quantize_wasm.h) at
// the number of values a plane the encoder weighs.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_WASM

#include "codec/kernels/kernels.h"
#include "codec/kernels/quantize_wasm.h"

namespace rankpic::kernels::wasm {

void quantize_pixels(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count, const GridOffsets& offsets) {
  quantize_with<kQualityLumaValues, kQualityChromaValues>(r, g, b, count, offsets);
}

}  // namespace rankpic::kernels::wasm

#endif
