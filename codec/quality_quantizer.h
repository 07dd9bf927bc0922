// The quality encoder's second stage: each pixel's Y, U and V, chosen together
// for the least error in RGB.
//
// A plane's samples lie on its grid (quality_grid.h), so each of a pixel's
// exact Y, U and V lies between two grid values, one below and one above. Of
// the eight triples these give, the one whose colour through the decoder's
// inverse transform (docs/FORMAT.md, section 3: its rounding down and its
// clamping included) lies nearest the pixel is chosen. Weighing the three
// together matters: an error in U or V shows in two or three channels, and
// one plane's error can make up for another's.
//
// The choice depends on the pixel alone, not on its neighbours or on the
// rank model, so whole rows are worked out at once, before any symbol is
// chosen.
#pragma once

#include <cstdint>

#include "codec/image_buffer.h"
#include "codec/kernels.h"
#include "codec/quality_grid.h"

namespace rankpic {

struct YuvSample {
  std::uint8_t y, u, v;
  friend bool operator==(YuvSample, YuvSample) = default;
};

// The rule for one pixel. Where a value below or above lies outside 0..255,
// the other one takes its place. On a tie of errors, the first triple wins in
// the order: Y below, U below, V below; then Y above; then U above with Y
// below, and so on, Y changing fastest and V slowest.
YuvSample quantize_pixel(int r, int g, int b, const GridOffsets& offsets);

// Replaces the R, G, B of rows [first_row, first_row + rows) with the Y, U, V
// that quantize_pixel gives, in place.
void quantize_rows(ImageBuffer& buffer, const GridOffsets& offsets, int first_row, int rows,
                   Kernels kernels = best_kernels());

}  // namespace rankpic
