#include "codec/quality_grid.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "codec/vector_clones.h"

namespace rankpic {

namespace {

// With errors four times over (E = 4 x rebuilt value - 4 x exact value), 16 x 9
// times the squared RGB error of a pixel through the inverse transform is
//   27 Ey^2 + 35 Eu^2 + 35 Ev^2 + 18 Ey Eu + 18 Ey Ev + 38 Eu Ev,
// so given Ey the best Eu is -18 Ey / 70, and given both the best Ev is
// -(18 Ey + 38 Eu) / 70.
//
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

// Four times the value each pixel of a row would best take in plane P, given
// the offsets of the planes before it: its exact value, moved to make up for
// the errors those planes leave when each sample is rounded to its grid.
template <int P>
[[gnu::always_inline]] inline void wanted_values(const std::uint8_t* __restrict r, const std::uint8_t* __restrict g,
                                                 const std::uint8_t* __restrict b, const GridOffsets& offsets,
                                                 std::int16_t* __restrict wanted) {
  for (int i = 0; i < kPictureWidth; ++i) {
    const ExactYuv4 exact = exact_yuv4(r[i], g[i], b[i]);
    if constexpr (P == 0) {
      wanted[i] = std::int16_t(exact.y);
    } else {
      const int y_error = 4 * nearest_on_grid(exact.y, offsets[0]) - exact.y;
      const int u = exact.u - 18 * y_error / 70;
      if constexpr (P == 1) {
        wanted[i] = std::int16_t(u);
      } else {
        const int u_error = 4 * nearest_on_grid(u, offsets[1]) - exact.u;
        wanted[i] = std::int16_t(exact.v - (18 * y_error + 38 * u_error) / 70);
      }
    }
  }
}

// One function a plane: compilers build function clones of plain functions only.
RANKPIC_VECTOR_CLONES void wanted_y(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                                    const GridOffsets& offsets, std::int16_t* wanted) {
  wanted_values<0>(r, g, b, offsets, wanted);
}
RANKPIC_VECTOR_CLONES void wanted_u(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                                    const GridOffsets& offsets, std::int16_t* wanted) {
  wanted_values<1>(r, g, b, offsets, wanted);
}
RANKPIC_VECTOR_CLONES void wanted_v(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                                    const GridOffsets& offsets, std::int16_t* wanted) {
  wanted_values<2>(r, g, b, offsets, wanted);
}

using WantedRow = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const GridOffsets&,
                           std::int16_t*);

// The offset for plane P: the wanted values of the sampled rows, modulo 32
// (four histograms in turn, so that a run of equal values does not wait on
// one counter's last increment), then the nearest grid to them.
int offset_for(const Planes& rgb, const GridOffsets& offsets, WantedRow wanted_row) {
  std::array<std::array<int, 32>, 4> partial{};
  std::int16_t wanted[kPictureWidth];
  for (int row = 0; row < kPictureHeight; row += kGridSampleRows) {
    const std::size_t first = std::size_t(row) * kPictureWidth;
    wanted_row(plane_of(rgb, 0) + first, plane_of(rgb, 1) + first, plane_of(rgb, 2) + first, offsets, wanted);
    for (int i = 0; i < kPictureWidth; ++i) ++partial[std::size_t(i & 3)][std::size_t(wanted[i] & 31)];
  }
  std::array<long, 32> histogram{};
  for (const auto& counts : partial) {
    for (std::size_t h = 0; h < 32; ++h) histogram[h] += counts[h];
  }
  return nearest_grid_offset(histogram);
}

}  // namespace

int nearest_grid_offset(const std::array<long, 32>& histogram) {
  int best = 0;
  long best_distance = LONG_MAX;
  for (int offset = 0; offset < 8; ++offset) {
    long distance = 0;
    for (int h = 0; h < 32; ++h) {
      const int d = std::abs(h - 4 * offset);
      const int nearest = std::min(d, 32 - d);
      distance += histogram[std::size_t(h)] * nearest * nearest;
    }
    if (distance < best_distance) {
      best_distance = distance;
      best = offset;
    }
  }
  return best;
}

GridOffsets choose_grid_offsets(const Planes& rgb) {
  // A plane at a time: each needs the offsets of the planes before it.
  GridOffsets offsets{};
  offsets[0] = offset_for(rgb, offsets, wanted_y);
  offsets[1] = offset_for(rgb, offsets, wanted_u);
  offsets[2] = offset_for(rgb, offsets, wanted_v);
  return offsets;
}

}  // namespace rankpic
