#include "codec/quality_grid.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "codec/kernels/kernels.h"

namespace rankpic {

namespace {

// The offset for `plane`: the wanted values of the sampled rows, modulo 32
// (four histograms in turn, so that a run of equal values does not wait on
// one counter's last increment), then the nearest grid to them.
int offset_for(const Planes& rgb, const GridOffsets& offsets, int plane) {
  const auto wanted_row = kernels::quality_kernels().wanted_row;
  std::array<std::array<int, 32>, 4> partial{};
  std::int16_t wanted[kPictureWidth];
  for (int row = 0; row < kPictureHeight; row += kGridSampleRows) {
    const std::size_t first = std::size_t(row) * kPictureWidth;
    wanted_row(plane_of(rgb, 0) + first, plane_of(rgb, 1) + first, plane_of(rgb, 2) + first, offsets, plane, wanted);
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
  for (int p = 0; p < kPlaneCount; ++p) offsets[std::size_t(p)] = offset_for(rgb, offsets, p);
  return offsets;
}

}  // namespace rankpic
