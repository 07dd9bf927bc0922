/*
 * Quantizes a band of whole rows in place, handing the three planes' slices from first_row on to
 * the selected kernel's quantize_pixels.
 */
#include "codec/quality_quantizer.h"

#include "codec/kernels/kernels.h"
#include "codec/picture_size.h"

namespace rankpic {

void quantize_rows(Planes& buffer, const GridOffsets& offsets, int first_row, int rows) {
  const std::size_t first = std::size_t(first_row) * kPictureWidth, count = std::size_t(rows) * kPictureWidth;
  // Whole rows keep count a multiple of 32, so it splits into whole 32-pixel steps.
  static_assert(kPictureWidth % 32 == 0);
  kernels::quality_kernels().quantize_pixels(plane_of(buffer, 0) + first, plane_of(buffer, 1) + first,
                                             plane_of(buffer, 2) + first, count, offsets);
}

}  // namespace rankpic
