// The quality encoder's second stage: each pixel's Y, U and V, chosen together
// for the least error in RGB.
//
// A plane's samples lie on its grid (quality_grid.h). For each of a pixel's
// exact Y, U and V the quantizer takes two or three grid values around it,
// and of the triples these give, the one whose colour through the decoder's
// inverse transform (docs/FORMAT.md, section 3: its rounding down and its
// clamping included) lies nearest the pixel in squared error. Weighing the
// three together matters: an error in U or V shows in two or three channels,
// and one plane's error can make up for another's.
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

// How many triples are weighed for each pixel, from how many values a plane:
//   one:   the grid value nearest the exact value (the lower on a tie);
//   two:   the grid value at or just below the exact value and the one above;
//   three: the nearest grid value and the one either side of it.
// A value outside 0..255 is replaced by the nearest one that is inside. The
// more triples, the better the picture and the longer the quantizer takes:
// docs/quality.md measures both.
enum class QuantizerReach {
  one,           // each plane's nearest value alone
  eight,         // two values for each of Y, U and V
  eighteen,      // two for Y, three for U and V
  twenty_seven,  // three for each
};
// The encoder's choice.
inline constexpr QuantizerReach kQualityReach = QuantizerReach::twenty_seven;

// The rule for one pixel. On a tie of errors, the first triple wins in the
// order of Y's values (from low to high) changing fastest, then U's, then V's.
YuvSample quantize_pixel(int r, int g, int b, const GridOffsets& offsets, QuantizerReach reach = kQualityReach);

// Replaces the R, G, B of rows [first_row, first_row + rows) with the Y, U, V
// that quantize_pixel gives, in place.
void quantize_rows(ImageBuffer& buffer, const GridOffsets& offsets, int first_row, int rows,
                   Kernels kernels = best_kernels(), QuantizerReach reach = kQualityReach);

}  // namespace rankpic
