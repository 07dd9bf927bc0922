// The values the quality encoder's stages and their kernels pass between them:
// the exact Y, U and V of a pixel, the grid offsets of the planes, and the
// leading literals of the rank model's list.
#pragma once

#include <array>
#include <cstdint>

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

// A grid offset, 0..7, for each of Y, U and V: every sample of a plane is
// congruent to its offset modulo 8.
using GridOffsets = std::array<int, kPlaneCount>;

// The routes compare symbols against the rank model's first few ranks only
// (quality_routes.h says why): the literals (symbol / 8) at those ranks, and a
// byte no literal takes past the list's end.
inline constexpr int kLeadingRanks = 4;
struct LeadingSymbols {
  std::array<std::uint8_t, kLeadingRanks> packed;
};
inline constexpr std::uint8_t kNoSymbol = 0xFF;

}  // namespace rankpic
