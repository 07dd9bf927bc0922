// The quality encoder's quantizer: the rule for one pixel, which every build
// of quantize_pixels follows (kernels.h), as templates over the number of Y
// values and of U and V values each pixel is chosen from:
//   one:   the grid value nearest the exact value (the lower on a tie);
//   two:   the grid value at or just below the exact value and the one above;
//   three: the nearest grid value and the one either side of it.
// A value outside 0..255 is replaced by the nearest one that is inside. Of
// the triples these give, the one whose colour through the decoder's inverse
// transform (rounding and clamping included) has the least squared RGB error
// wins; on a tie, the first in the order of Y's values (as listed above)
// changing fastest, then U's, then V's.
//
// The encoder runs one choice (kQualityLumaValues, kQualityChromaValues); the
// benchmark and the tests run the others through the builds' templates
// (quantize_plain.h and the headers beside it), to measure and check them.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "codec/kernels/quality_values.h"

namespace rankpic {

// How many values of each plane a pixel's triple is chosen from. More give a
// better picture and take longer; docs/quality.md measures 1, 8, 18 and 27
// triples, and 27 was the best picture within QOI's encode time.
inline constexpr int kQualityLumaValues = 3;
inline constexpr int kQualityChromaValues = 3;

struct YuvSample {
  std::uint8_t y, u, v;
  friend bool operator==(YuvSample, YuvSample) = default;
};

namespace kernels::quantizer {

// The inverse transform with Y taken out of the divisions, since 3Y divides
// exactly:
//   R = Y + (U + 5V) / 3 - 256,  G = Y - U - V + 256,  B = Y + (5U + V) / 3 - 256,
// rounded down and clamped to 0..255. So the terms in U and V are worked out
// once for each (U, V) pair, and each Y adds to them.
//
// x / 3 rounded down for 0 <= x <= 1530 (the largest U + 5V), as the high
// half of a 16-bit product: one instruction in a vector.
inline constexpr int kThird = 21846;
constexpr int floor_third(int x) { return (x * kThird) >> 16; }
constexpr bool floor_third_is_exact() {
  for (int x = 0; x <= 255 + 5 * 255; ++x) {
    if (floor_third(x) != x / 3) return false;
  }
  return true;
}
static_assert(floor_third_is_exact());

// A triple's error and its place in the order in one number, so that the
// smallest number is the first best triple:
//   min(squared error, 511) x 64 + V's index x 16 + U's index x 4 + Y's index.
// The triple of the values nearest each exact value errs by at most 12 a
// channel (4 + 4/3 + 5 x 4/3, rounded down), 432 in all, so the best triple
// errs by less than 511 and the cap never changes which one wins. The number
// stays below 2^15: signed 16-bit lanes hold it.
inline constexpr int kErrorCap = 511;
inline constexpr int kIndexBits = 6;
inline constexpr int kIndexMask = 3;

// Every triple lies within 8 (two values) or 12 (three values) of the exact
// one, so each channel errs by at most 24 or 37 before clamping. Where every
// channel of a pixel lies at least that far inside 0..255, no clamp can bite
// and no value is replaced, and the vector builds skip the clamps and work
// out the errors of the other Y values from the first one's.
template <int kChromaValues>
inline constexpr int kClampFreeMargin = kChromaValues <= 2 ? 24 : 37;

// The grid values around value4 / 4 (value4 in 0..1022), in the order that
// settles ties: the one below and the one above; or the nearest first, then
// the one below it and the one above it, so that a tie keeps the nearest.
template <int kValues>
std::array<int, kValues> grid_values(int value4, int offset) {
  const int floor = value4 >> 2;
  const int below = floor - ((floor - offset) & 7);  // -7..255
  if constexpr (kValues == 2) {
    return {below < 0 ? below + 8 : below, below + 8 > 255 ? below : below + 8};
  } else {
    int nearest = below + (value4 - 4 * below > 16 ? 8 : 0);
    nearest += nearest < 0 ? 8 : 0;
    nearest -= nearest > 255 ? 8 : 0;
    if constexpr (kValues == 1) {
      return {nearest};
    } else {
      return {nearest, nearest < 8 ? nearest : nearest - 8, nearest > 247 ? nearest : nearest + 8};
    }
  }
}

// Where no value is replaced, each value lies this many grid steps from the
// first of its list.
template <int kValues>
inline constexpr std::array<int, kValues> kLumaSteps = [] {
  if constexpr (kValues == 1) return std::array<int, 1>{0};
  if constexpr (kValues == 2) return std::array<int, 2>{0, 1};
  if constexpr (kValues == 3) return std::array<int, 3>{0, -1, 1};
}();

// Calls f(0), f(1), ... f(N - 1) with each index a compile-time constant: the
// loops below unrolled whatever a compiler's limits, so that the loop over
// pixels around them is the innermost one and runs on vectors.
template <int N, typename F>
[[gnu::always_inline]] inline void for_each_index(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
    (f(std::integral_constant<int, I>{}), ...);
  }
  (std::make_integer_sequence<int, N>{});
}

// The value of `values` at `index`, chosen rather than looked up.
template <std::size_t kValues>
[[gnu::always_inline]] inline std::uint8_t pick(const std::array<int, kValues>& values, int index) {
  int value = values[0];
  for_each_index<int(kValues)>([&](auto j) __attribute__((always_inline)) { value = index == j ? values[j] : value; });
  return std::uint8_t(value);
}

template <bool kClamp>
[[gnu::always_inline]] inline std::int16_t clamped(std::int16_t error, std::int16_t low, std::int16_t high) {
  return kClamp ? std::min(std::max(error, low), high) : error;
}

// The rule, and with kClamp false its faster form for pixels far enough inside
// the range (kClampFreeMargin), which gives the same triple.
template <int kLumaValues, int kChromaValues, bool kClamp = true>
[[gnu::always_inline]] inline YuvSample quantize_pixel_with(int r, int g, int b, const GridOffsets& offsets) {
  const ExactYuv4 exact = exact_yuv4(r, g, b);
  const auto ys = grid_values<kLumaValues>(exact.y, offsets[0]);
  const auto us = grid_values<kChromaValues>(exact.u, offsets[1]);
  const auto vs = grid_values<kChromaValues>(exact.v, offsets[2]);
  if constexpr (kLumaValues * kChromaValues == 1)
    return {std::uint8_t(ys[0]), std::uint8_t(us[0]), std::uint8_t(vs[0])};
  // Every value below fits 16 bits, as in the vector builds' lanes; held in
  // 16-bit variables, so that compilers can use such lanes too.
  using Lane = std::int16_t;
  const Lane low_r = Lane(-r), low_g = Lane(-g), low_b = Lane(-b);
  const Lane high_r = Lane(255 - r), high_g = Lane(255 - g), high_b = Lane(255 - b);
  Lane best = SHRT_MAX;
  for_each_index<kChromaValues>([&](auto iv) __attribute__((always_inline)) {
    for_each_index<kChromaValues>([&](auto iu) __attribute__((always_inline)) {
      const int u = us[iu], v = vs[iv];
      // Each channel's error less Y.
      const Lane red = Lane(floor_third(u + 5 * v) - 256 - r);
      const Lane green = Lane(256 - u - v - g);
      const Lane blue = Lane(floor_third(5 * u + v) - 256 - b);
      Lane first = 0, sum16 = 0;
      for_each_index<kLumaValues>([&](auto iy) __attribute__((always_inline)) {
        Lane error;
        if constexpr (kClamp || iy == 0) {
          const Lane y = Lane(ys[iy]);
          const Lane er = clamped<kClamp>(Lane(y + red), low_r, high_r);
          const Lane eg = clamped<kClamp>(Lane(y + green), low_g, high_g);
          const Lane eb = clamped<kClamp>(Lane(y + blue), low_b, high_b);
          error = Lane(er * er + eg * eg + eb * eb);
          first = Lane(error + 192);
          sum16 = Lane(16 * (er + eg + eb));
        } else {
          // A Y value 8 above or below the first adds or takes 8 from every
          // channel's error: the squared error grows by 192 plus or minus
          // 16 x (the errors' sum).
          error = Lane(kLumaSteps<kLumaValues>[iy] > 0 ? first + sum16 : first - sum16);
        }
        const Lane key = Lane(std::min(int(error), kErrorCap) << kIndexBits | iv << 4 | iu << 2 | iy);
        best = std::min(best, key);
      });
    });
  });
  return {pick(ys, best & kIndexMask), pick(us, (best >> 2) & kIndexMask), pick(vs, (best >> 4) & kIndexMask)};
}

// The rule for one pixel, as a function of its own, for the tests.
template <int kLumaValues, int kChromaValues>
YuvSample quantize_one_pixel(int r, int g, int b, const GridOffsets& offsets) {
  return quantize_pixel_with<kLumaValues, kChromaValues>(r, g, b, offsets);
}

}  // namespace kernels::quantizer

}  // namespace rankpic
