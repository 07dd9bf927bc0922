// The quality encoder's first choice: where each plane's grid lies.
//
// Every residual is a multiple of 8, so every sample of a plane is congruent
// modulo 8 to the plane's first sample (docs/FORMAT.md, section 5): the plane's
// samples can only take the values of one grid, offset + 8k. The encoder picks
// the three offsets before it rebuilds any sample. On photographs a poor choice
// of the chroma grids costs up to 2 dB.
#pragma once

#include <array>
#include <cstdint>

#include "codec/picture_size.h"
#include "codec/planes.h"

namespace rankpic {

// The exact Y, U and V of a pixel, four times over, so that they are whole
// numbers (docs/FORMAT.md, section 3, without the division):
//   4Y = R + 2G + B,  4U = 2B - R - G + 512,  4V = 2R - G - B + 512.
// 4Y lies in 0..1020, 4U and 4V in 2..1022.
struct ExactYuv4 {
  int y, u, v;
};
inline ExactYuv4 exact_yuv4(int r, int g, int b) { return {r + 2 * g + b, 2 * b - r - g + 512, 2 * r - g - b + 512}; }

// A grid offset, 0..7, for each of Y, U and V.
using GridOffsets = std::array<int, kPlaneCount>;

// One row in this many takes part in the choice: it needs only the spread of
// the values modulo 8, which 25 rows of 640 pixels show about as well as the
// whole picture. Whole rows, so that the choice reads few cache lines.
inline constexpr int kGridSampleRows = 16;

// The offsets for a picture given as R, G, B planes. Each plane's offset puts
// its grid as near as it can to the values that plane should take: Y to the
// exact Y; U to the exact U moved to make up for the error the Y grid leaves
// (its rounding to the nearest Y on the chosen grid), as the inverse
// transform weighs the two; V to make up for both (the weights are those of
// the squared RGB error: see quality_grid.cpp).
GridOffsets choose_grid_offsets(const Planes& rgb);

// The offset whose grid lies nearest, in squared distance, to values whose
// four-times counts modulo 32 are `histogram` (entry h: values congruent to
// h / 4 modulo 8). The lowest such offset on a tie.
int nearest_grid_offset(const std::array<long, 32>& histogram);

}  // namespace rankpic
