#include "codec/quality_quantizer.h"

namespace rankpic {

YuvSample quantize_pixel(int r, int g, int b, const GridOffsets& offsets) {
  return quantizer::quantize_one_pixel<kQualityLumaValues, kQualityChromaValues>(r, g, b, offsets);
}

void quantize_rows(ImageBuffer& buffer, const GridOffsets& offsets, int first_row, int rows, Kernels kernels) {
  quantizer::quantize_rows_with<kQualityLumaValues, kQualityChromaValues>(buffer, offsets, first_row, rows, kernels);
}

}  // namespace rankpic
