// The quality encoder's first choice: where each plane's grid lies.
//
// Every residual is a multiple of 8, so every sample of a plane is congruent
// modulo 8 to the plane's first sample (docs/FORMAT.md, section 5): the plane's
// samples can only take the values of one grid, offset + 8k. The encoder picks
// the three offsets before it rebuilds any sample. On photographs a poor choice
// of the chroma grids costs up to 2 dB.
#pragma once

#include <array>

#include "codec/kernels/quality_values.h"
#include "codec/picture_size.h"
#include "codec/planes.h"

namespace rankpic {

// One row in this many is sampled for the choice: it needs only the spread of
// the values modulo 8, which 25 rows of 640 pixels show about as well as the
// whole picture. Whole rows, so that the choice reads few cache lines.
inline constexpr int kGridSampleRows = 16;

// The offsets for a picture given as R, G, B planes. Each plane's offset puts
// its grid as near as it can to the values that plane should take: Y to the
// exact Y; U to the exact U moved to make up for the error the Y grid leaves
// (its rounding to the nearest Y on the chosen grid), as the inverse
// transform weighs the two; V to make up for both (the weights are those of
// the squared RGB error: see kernels/wanted.h). kernels::wanted_row works out
// these values a row at a time.
GridOffsets choose_grid_offsets(const Planes& rgb);

// The offset whose grid lies nearest, in squared distance, to values whose
// four-times counts modulo 32 are `histogram` (entry h: values congruent to
// h / 4 modulo 8). The lowest such offset on a tie.
int nearest_grid_offset(const std::array<long, 32>& histogram);

}  // namespace rankpic
