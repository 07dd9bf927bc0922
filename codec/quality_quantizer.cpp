#include "codec/quality_quantizer.h"

namespace rankpic {

void quantize_rows(Planes& buffer, const GridOffsets& offsets, int first_row, int rows, Kernels kernels) {
  quantizer::quantize_rows_with<kQualityLumaValues, kQualityChromaValues>(buffer, offsets, first_row, rows, kernels);
}

}  // namespace rankpic
