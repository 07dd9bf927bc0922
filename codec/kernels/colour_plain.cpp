// The colour transform, a pixel at a time (the loops are in colour_loops.h).
#include "codec/kernels/colour_loops.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::plain {

void forward_row(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, int plane, std::uint8_t* out) {
  forward_row_loops(pixels, order, plane_bytes, plane, out);
}

void inverse_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PixelOrder order,
                 std::size_t plane_bytes, std::uint8_t* pixels) {
  inverse_row_loops(y, u, v, order, plane_bytes, pixels);
}

}  // namespace rankpic::kernels::plain
