// wanted_row sample by sample: the rule every build follows.
#include <algorithm>

#include "codec/kernels/kernels.h"
#include "codec/kernels/wanted.h"
#include "codec/picture_size.h"

namespace rankpic::kernels::plain {

namespace {

using wanted::kDivisor;
using wanted::kUWeight;
using wanted::kYWeight;

// The value of the grid of `offset` nearest value4 / 4, within 0..255; the
// lower one on a tie. Without a branch: which side is nearer is a coin toss
// from pixel to pixel, and the loops below then run on vectors.
inline int nearest_on_grid(int value4, int offset) {
  const int floor = std::clamp(value4, 0, 1020) >> 2;
  const int below = floor - ((floor - offset) & 7);
  int nearest = below + 8 * int(4 * below - value4 < -16);
  nearest += 8 * int(nearest < 0);
  return nearest - 8 * int(nearest > 255);
}

// Plane P: its exact value, moved to make up for the errors the planes before
// it leave when each sample is rounded to its grid (kernels/wanted.h).
template <int P>
void wanted_values(const std::uint8_t* __restrict r, const std::uint8_t* __restrict g, const std::uint8_t* __restrict b,
                   const GridOffsets& offsets, std::int16_t* __restrict wanted) {
  for (int i = 0; i < kPictureWidth; ++i) {
    const ExactYuv4 exact = exact_yuv4(r[i], g[i], b[i]);
    if constexpr (P == 0) {
      wanted[i] = std::int16_t(exact.y);
    } else {
      const int y_error = 4 * nearest_on_grid(exact.y, offsets[0]) - exact.y;
      const int u = exact.u - kYWeight * y_error / kDivisor;
      if constexpr (P == 1) {
        wanted[i] = std::int16_t(u);
      } else {
        const int u_error = 4 * nearest_on_grid(u, offsets[1]) - exact.u;
        wanted[i] = std::int16_t(exact.v - (kYWeight * y_error + kUWeight * u_error) / kDivisor);
      }
    }
  }
}

}  // namespace

void wanted_row(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const GridOffsets& offsets,
                int plane, std::int16_t* wanted) {
  if (plane == 0) wanted_values<0>(r, g, b, offsets, wanted);
  if (plane == 1) wanted_values<1>(r, g, b, offsets, wanted);
  if (plane == 2) wanted_values<2>(r, g, b, offsets, wanted);
}

}  // namespace rankpic::kernels::plain
