// The plain build of quantize_pixels: its quantizer (kernels/quantize_plain.h) at
// the number of values a plane the encoder weighs.
#include "codec/kernels/quantize_plain.h"

#include "codec/kernels/kernels.h"

namespace rankpic::kernels::plain {

void quantize_pixels(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count, const GridOffsets& offsets) {
  quantize_with<kQualityLumaValues, kQualityChromaValues>(r, g, b, count, offsets);
}

}  // namespace rankpic::kernels::plain
