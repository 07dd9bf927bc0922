// The SSE2 build of quantize_pixels: its quantizer (kernels/quantize_sse2.h) at
// the number of values a plane the encoder weighs.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_SSE2

#include "codec/kernels/kernels.h"
#include "codec/kernels/quantize_sse2.h"

namespace rankpic::kernels::sse2 {

void quantize_pixels(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count, const GridOffsets& offsets) {
  quantize_with<kQualityLumaValues, kQualityChromaValues>(r, g, b, count, offsets);
}

}  // namespace rankpic::kernels::sse2

#endif
