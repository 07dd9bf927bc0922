// The quality encoder's second stage: each pixel's Y, U and V, chosen together
// for the least error in RGB.
//
// A plane's samples lie on its grid (quality_grid.h). For each of a pixel's
// exact Y, U and V the quantizer takes three grid values, the nearest and the
// one either side of it, and of the 27 triples these give, the one whose
// colour through the decoder's inverse transform (docs/FORMAT.md, section 3:
// its rounding down and its clamping included) lies nearest the pixel in
// squared error (kernels/quantize_rule.h has the rule in full). Weighing
// the three together matters: an error in U or V shows in two or three
// channels, and one plane's error can make up for another's.
//
// The choice depends on the pixel alone, not on its neighbours or on the
// rank model, so whole rows are worked out at once, before any symbol is
// chosen.
#pragma once

#include "codec/kernels/quality_values.h"
#include "codec/planes.h"

namespace rankpic {

// Replaces the R, G, B of rows [first_row, first_row + rows) with the Y, U, V
// of the rule for one pixel, weighing kQualityLumaValues values of Y and
// kQualityChromaValues of U and V (kernels/quantize_rule.h), in place.
void quantize_rows(Planes& buffer, const GridOffsets& offsets, int first_row, int rows);

}  // namespace rankpic
