// The quality encoder's quantizer for any number of values a plane: the rule
// for one pixel and its plain, SSE2 and AVX2 builds, as templates over the
// number of Y values and of U and V values each pixel is chosen from:
//   one:   the grid value nearest the exact value (the lower on a tie);
//   two:   the grid value at or just below the exact value and the one above;
//   three: the nearest grid value and the one either side of it.
// A value outside 0..255 is replaced by the nearest one that is inside. Of
// the triples these give, the one whose colour through the decoder's inverse
// transform (rounding and clamping included) has the least squared RGB error
// wins; on a tie, the first in the order of Y's values (as listed above)
// changing fastest, then U's, then V's.
//
// The encoder instantiates one choice (quality_quantizer.h); the benchmark
// and the tests the others, to measure and check them.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "codec/picture_size.h"
#include "codec/planes.h"
#include "codec/quality_kernels.h"
#include "codec/quality_grid.h"

#if RANKPIC_X86_KERNELS
#include <immintrin.h>
#endif

namespace rankpic {

struct YuvSample {
  std::uint8_t y, u, v;
  friend bool operator==(YuvSample, YuvSample) = default;
};

namespace quantizer {

// The inverse transform with Y taken out of the divisions, since 3Y divides
// exactly:
//   R = Y + (U + 5V) / 3 - 256,  G = Y - U - V + 256,  B = Y + (5U + V) / 3 - 256,
// rounded down and clamped to 0..255. So the parts in U and V are worked out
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
  [&]<int... I>(std::integer_sequence<int, I...>) { (f(std::integral_constant<int, I>{}), ...); }
  (std::make_integer_sequence<int, N>{});
}

// The value of `values` at `index`, chosen rather than looked up.
template <std::size_t kValues>
[[gnu::always_inline]] inline std::uint8_t pick(const std::array<int, kValues>& values, int index) {
  int value = values[0];
  for_each_index<int(kValues)>([&](auto j) { value = index == j ? values[j] : value; });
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
  for_each_index<kChromaValues>([&](auto iv) {
    for_each_index<kChromaValues>([&](auto iu) {
      const int u = us[iu], v = vs[iv];
      // Each channel's error less Y.
      const Lane red = Lane(floor_third(u + 5 * v) - 256 - r);
      const Lane green = Lane(256 - u - v - g);
      const Lane blue = Lane(floor_third(5 * u + v) - 256 - b);
      Lane first = 0, sum16 = 0;
      for_each_index<kLumaValues>([&](auto iy) {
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

// Blocks of 16 pixels, each through the faster form where all of it lies far
// enough inside the range. Every step of the rule is free of branches and of
// look-ups by index, so that compilers run these loops on vectors where the
// vector builds below do not exist (WebAssembly with SIMD, other processors).
template <int kLumaValues, int kChromaValues, bool kClamp>
[[gnu::always_inline]] inline void quantize_block(std::uint8_t* __restrict r, std::uint8_t* __restrict g,
                                                  std::uint8_t* __restrict b, const GridOffsets& offsets) {
  for (std::size_t i = 0; i < 16; ++i) {
    const YuvSample yuv = quantize_pixel_with<kLumaValues, kChromaValues, kClamp>(r[i], g[i], b[i], offsets);
    r[i] = yuv.y;
    g[i] = yuv.u;
    b[i] = yuv.v;
  }
}

template <int kLumaValues, int kChromaValues>
void quantize_scalar(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count, const GridOffsets& offsets) {
  constexpr int kMargin = kClampFreeMargin<kChromaValues>;
  for (std::size_t i = 0; i < count; i += 16) {
    int lowest = 255, highest = 0;
    for (std::size_t j = i; j < i + 16; ++j) {
      lowest = std::min({lowest, int(r[j]), int(g[j]), int(b[j])});
      highest = std::max({highest, int(r[j]), int(g[j]), int(b[j])});
    }
    if (lowest >= kMargin && highest <= 255 - kMargin) {
      quantize_block<kLumaValues, kChromaValues, false>(r + i, g + i, b + i, offsets);
    } else {
      quantize_block<kLumaValues, kChromaValues, true>(r + i, g + i, b + i, offsets);
    }
  }
}

#if RANKPIC_X86_KERNELS

// The same on 8 pixels at a time in 16-bit lanes (SSE2) or 16 (AVX2).

template <int kValues>
__attribute__((target("sse2"))) inline void grid_values_sse2(__m128i value4, __m128i offset, __m128i* values) {
  const __m128i eight = _mm_set1_epi16(8), zero = _mm_setzero_si128();
  const __m128i floor = _mm_srli_epi16(value4, 2);
  const __m128i below = _mm_sub_epi16(floor, _mm_and_si128(_mm_sub_epi16(floor, offset), _mm_set1_epi16(7)));
  if constexpr (kValues == 2) {
    values[0] = _mm_add_epi16(below, _mm_and_si128(_mm_cmpgt_epi16(zero, below), eight));
    values[1] = _mm_sub_epi16(_mm_add_epi16(below, eight),
                              _mm_and_si128(_mm_cmpgt_epi16(below, _mm_set1_epi16(255 - 8)), eight));
  } else {
    const __m128i above_is_nearer =
        _mm_cmpgt_epi16(_mm_sub_epi16(value4, _mm_slli_epi16(below, 2)), _mm_set1_epi16(16));
    __m128i nearest = _mm_add_epi16(below, _mm_and_si128(above_is_nearer, eight));
    nearest = _mm_add_epi16(nearest, _mm_and_si128(_mm_cmpgt_epi16(zero, nearest), eight));
    nearest = _mm_sub_epi16(nearest, _mm_and_si128(_mm_cmpgt_epi16(nearest, _mm_set1_epi16(255)), eight));
    if constexpr (kValues == 1) {
      values[0] = nearest;
    } else {
      values[0] = nearest;
      values[1] = _mm_sub_epi16(nearest, _mm_andnot_si128(_mm_cmpgt_epi16(eight, nearest), eight));
      values[2] = _mm_add_epi16(nearest, _mm_andnot_si128(_mm_cmpgt_epi16(nearest, _mm_set1_epi16(255 - 8)), eight));
    }
  }
}

template <int kValues>
__attribute__((target("sse2"))) inline __m128i pick_sse2(const __m128i* values, __m128i index) {
  __m128i value = values[0];
  for (int j = 1; j < kValues; ++j) {
    const __m128i is_j = _mm_cmpeq_epi16(index, _mm_set1_epi16(short(j)));
    value = _mm_or_si128(_mm_and_si128(is_j, values[j]), _mm_andnot_si128(is_j, value));
  }
  return value;
}

// The Y, U, V of 8 pixels whose R, G, B are in 16-bit lanes.
template <int kLumaValues, int kChromaValues, bool kClamp>
__attribute__((target("sse2"))) inline void quantize8_sse2(__m128i r, __m128i g, __m128i b, const __m128i offset[3],
                                                           __m128i yuv[3]) {
  const __m128i c512 = _mm_set1_epi16(512), c256 = _mm_set1_epi16(256), c255 = _mm_set1_epi16(255);
  const __m128i zero = _mm_setzero_si128(), third = _mm_set1_epi16(kThird), cap = _mm_set1_epi16(kErrorCap);
  const __m128i y4 = _mm_add_epi16(_mm_add_epi16(r, _mm_add_epi16(g, g)), b);
  const __m128i u4 = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(b, b), c512), _mm_add_epi16(r, g));
  const __m128i v4 = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(r, r), c512), _mm_add_epi16(g, b));
  __m128i ys[kLumaValues], us[kChromaValues], vs[kChromaValues];
  grid_values_sse2<kLumaValues>(y4, offset[0], ys);
  grid_values_sse2<kChromaValues>(u4, offset[1], us);
  grid_values_sse2<kChromaValues>(v4, offset[2], vs);
  if constexpr (kLumaValues * kChromaValues == 1) {
    yuv[0] = ys[0], yuv[1] = us[0], yuv[2] = vs[0];
    return;
  }
  const __m128i r256 = _mm_add_epi16(r, c256), b256 = _mm_add_epi16(b, c256), g256 = _mm_sub_epi16(c256, g);
  const __m128i low_r = _mm_sub_epi16(zero, r), low_g = _mm_sub_epi16(zero, g), low_b = _mm_sub_epi16(zero, b);
  const __m128i high_r = _mm_sub_epi16(c255, r), high_g = _mm_sub_epi16(c255, g), high_b = _mm_sub_epi16(c255, b);
  const auto clamped = [&](__m128i e, __m128i low, __m128i high) {
    return kClamp ? _mm_min_epi16(_mm_max_epi16(e, low), high) : e;
  };
  __m128i best = _mm_set1_epi16(SHRT_MAX);
  for (int iv = 0; iv < kChromaValues; ++iv) {
    for (int iu = 0; iu < kChromaValues; ++iu) {
      const __m128i u = us[iu], v = vs[iv];
      const __m128i red =
          _mm_sub_epi16(_mm_mulhi_epu16(_mm_add_epi16(u, _mm_add_epi16(_mm_slli_epi16(v, 2), v)), third), r256);
      const __m128i blue =
          _mm_sub_epi16(_mm_mulhi_epu16(_mm_add_epi16(v, _mm_add_epi16(_mm_slli_epi16(u, 2), u)), third), b256);
      const __m128i green = _mm_sub_epi16(_mm_sub_epi16(g256, u), v);
      __m128i error = _mm_setzero_si128(), first = _mm_setzero_si128(), sum16 = _mm_setzero_si128();
      for (int iy = 0; iy < kLumaValues; ++iy) {
        if (kClamp || iy == 0) {
          const __m128i er = clamped(_mm_add_epi16(ys[iy], red), low_r, high_r);
          const __m128i eg = clamped(_mm_add_epi16(ys[iy], green), low_g, high_g);
          const __m128i eb = clamped(_mm_add_epi16(ys[iy], blue), low_b, high_b);
          error =
              _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(er, er), _mm_mullo_epi16(eg, eg)), _mm_mullo_epi16(eb, eb));
          if (!kClamp) {
            first = _mm_add_epi16(error, _mm_set1_epi16(192));
            sum16 = _mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(er, eg), eb), 4);
          }
        } else {
          // Unclamped, a Y value 8 above or below the first adds or takes 8
          // from every channel's error: the squared error grows by 192 plus
          // or minus 16 x (the errors' sum).
          error = kLumaSteps<kLumaValues>[iy] > 0 ? _mm_add_epi16(first, sum16) : _mm_sub_epi16(first, sum16);
        }
        const __m128i key = _mm_or_si128(_mm_slli_epi16(_mm_min_epi16(error, cap), kIndexBits),
                                         _mm_set1_epi16(short(iv << 4 | iu << 2 | iy)));
        best = _mm_min_epi16(best, key);
      }
    }
  }
  const __m128i mask = _mm_set1_epi16(kIndexMask);
  yuv[0] = pick_sse2<kLumaValues>(ys, _mm_and_si128(best, mask));
  yuv[1] = pick_sse2<kChromaValues>(us, _mm_and_si128(_mm_srli_epi16(best, 2), mask));
  yuv[2] = pick_sse2<kChromaValues>(vs, _mm_and_si128(_mm_srli_epi16(best, 4), mask));
}

// 16 pixels a step, in two halves of 8; the clamps are skipped for a step
// whose every channel lies far enough inside 0..255.
template <int kLumaValues, int kChromaValues>
__attribute__((target("sse2"))) void quantize_sse2(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count,
                                                   const GridOffsets& offsets) {
  const __m128i offset[3] = {_mm_set1_epi16(short(offsets[0])), _mm_set1_epi16(short(offsets[1])),
                             _mm_set1_epi16(short(offsets[2]))};
  constexpr int kMargin = kClampFreeMargin<kChromaValues>;
  const __m128i zero = _mm_setzero_si128(), margin = _mm_set1_epi8(char(kMargin));
  for (std::size_t i = 0; i < count; i += 16) {
    const __m128i r8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i g8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
    const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // Inside means: no channel below the margin and none above 255 - margin.
    const __m128i lowest = _mm_min_epu8(_mm_min_epu8(r8, g8), b8);
    const __m128i highest = _mm_max_epu8(_mm_max_epu8(r8, g8), b8);
    const __m128i outside =
        _mm_or_si128(_mm_subs_epu8(margin, lowest), _mm_subs_epu8(highest, _mm_set1_epi8(char(255 - kMargin))));
    const bool inside = kLumaValues * kChromaValues == 1 || _mm_movemask_epi8(_mm_cmpeq_epi8(outside, zero)) == 0xFFFF;
    __m128i low[3], high[3];
    const __m128i channels[3] = {r8, g8, b8};
    __m128i wide[2][3];
    for (int c = 0; c < 3; ++c) {
      wide[0][c] = _mm_unpacklo_epi8(channels[c], zero);
      wide[1][c] = _mm_unpackhi_epi8(channels[c], zero);
    }
    for (int half = 0; half < 2; ++half) {
      __m128i* out = half == 0 ? low : high;
      if (inside) {
        quantize8_sse2<kLumaValues, kChromaValues, false>(wide[half][0], wide[half][1], wide[half][2], offset, out);
      } else {
        quantize8_sse2<kLumaValues, kChromaValues, true>(wide[half][0], wide[half][1], wide[half][2], offset, out);
      }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), _mm_packus_epi16(low[0], high[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), _mm_packus_epi16(low[1], high[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), _mm_packus_epi16(low[2], high[2]));
  }
}

template <int kValues>
__attribute__((target("avx2"))) inline void grid_values_avx2(__m256i value4, __m256i offset, __m256i* values) {
  const __m256i eight = _mm256_set1_epi16(8), zero = _mm256_setzero_si256();
  const __m256i floor = _mm256_srli_epi16(value4, 2);
  const __m256i below =
      _mm256_sub_epi16(floor, _mm256_and_si256(_mm256_sub_epi16(floor, offset), _mm256_set1_epi16(7)));
  if constexpr (kValues == 2) {
    values[0] = _mm256_add_epi16(below, _mm256_and_si256(_mm256_cmpgt_epi16(zero, below), eight));
    values[1] = _mm256_sub_epi16(_mm256_add_epi16(below, eight),
                                 _mm256_and_si256(_mm256_cmpgt_epi16(below, _mm256_set1_epi16(255 - 8)), eight));
  } else {
    const __m256i above_is_nearer =
        _mm256_cmpgt_epi16(_mm256_sub_epi16(value4, _mm256_slli_epi16(below, 2)), _mm256_set1_epi16(16));
    __m256i nearest = _mm256_add_epi16(below, _mm256_and_si256(above_is_nearer, eight));
    nearest = _mm256_add_epi16(nearest, _mm256_and_si256(_mm256_cmpgt_epi16(zero, nearest), eight));
    nearest = _mm256_sub_epi16(nearest, _mm256_and_si256(_mm256_cmpgt_epi16(nearest, _mm256_set1_epi16(255)), eight));
    if constexpr (kValues == 1) {
      values[0] = nearest;
    } else {
      values[0] = nearest;
      values[1] = _mm256_sub_epi16(nearest, _mm256_andnot_si256(_mm256_cmpgt_epi16(eight, nearest), eight));
      values[2] = _mm256_add_epi16(nearest,
                                   _mm256_andnot_si256(_mm256_cmpgt_epi16(nearest, _mm256_set1_epi16(255 - 8)), eight));
    }
  }
}

template <int kValues>
__attribute__((target("avx2"))) inline __m256i pick_avx2(const __m256i* values, __m256i index) {
  __m256i value = values[0];
  for (int j = 1; j < kValues; ++j) {
    value = _mm256_blendv_epi8(value, values[j], _mm256_cmpeq_epi16(index, _mm256_set1_epi16(short(j))));
  }
  return value;
}

template <int kLumaValues, int kChromaValues, bool kClamp>
__attribute__((target("avx2"))) inline void quantize16_avx2(__m256i r, __m256i g, __m256i b, const __m256i offset[3],
                                                            __m256i yuv[3]) {
  const __m256i c512 = _mm256_set1_epi16(512), c256 = _mm256_set1_epi16(256), c255 = _mm256_set1_epi16(255);
  const __m256i zero = _mm256_setzero_si256(), third = _mm256_set1_epi16(kThird), cap = _mm256_set1_epi16(kErrorCap);
  const __m256i y4 = _mm256_add_epi16(_mm256_add_epi16(r, _mm256_add_epi16(g, g)), b);
  const __m256i u4 = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(b, b), c512), _mm256_add_epi16(r, g));
  const __m256i v4 = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(r, r), c512), _mm256_add_epi16(g, b));
  __m256i ys[kLumaValues], us[kChromaValues], vs[kChromaValues];
  grid_values_avx2<kLumaValues>(y4, offset[0], ys);
  grid_values_avx2<kChromaValues>(u4, offset[1], us);
  grid_values_avx2<kChromaValues>(v4, offset[2], vs);
  if constexpr (kLumaValues * kChromaValues == 1) {
    yuv[0] = ys[0], yuv[1] = us[0], yuv[2] = vs[0];
    return;
  }
  const __m256i r256 = _mm256_add_epi16(r, c256), b256 = _mm256_add_epi16(b, c256), g256 = _mm256_sub_epi16(c256, g);
  const __m256i low_r = _mm256_sub_epi16(zero, r), low_g = _mm256_sub_epi16(zero, g), low_b = _mm256_sub_epi16(zero, b);
  const __m256i high_r = _mm256_sub_epi16(c255, r), high_g = _mm256_sub_epi16(c255, g),
                high_b = _mm256_sub_epi16(c255, b);
  const auto clamped = [&](__m256i e, __m256i low, __m256i high) __attribute__((target("avx2"))) {
    return kClamp ? _mm256_min_epi16(_mm256_max_epi16(e, low), high) : e;
  };
  __m256i best = _mm256_set1_epi16(SHRT_MAX);
  for (int iv = 0; iv < kChromaValues; ++iv) {
    for (int iu = 0; iu < kChromaValues; ++iu) {
      const __m256i u = us[iu], v = vs[iv];
      const __m256i red = _mm256_sub_epi16(
          _mm256_mulhi_epu16(_mm256_add_epi16(u, _mm256_add_epi16(_mm256_slli_epi16(v, 2), v)), third), r256);
      const __m256i blue = _mm256_sub_epi16(
          _mm256_mulhi_epu16(_mm256_add_epi16(v, _mm256_add_epi16(_mm256_slli_epi16(u, 2), u)), third), b256);
      const __m256i green = _mm256_sub_epi16(_mm256_sub_epi16(g256, u), v);
      __m256i error = _mm256_setzero_si256(), first = _mm256_setzero_si256(), sum16 = _mm256_setzero_si256();
      for (int iy = 0; iy < kLumaValues; ++iy) {
        if (kClamp || iy == 0) {
          const __m256i er = clamped(_mm256_add_epi16(ys[iy], red), low_r, high_r);
          const __m256i eg = clamped(_mm256_add_epi16(ys[iy], green), low_g, high_g);
          const __m256i eb = clamped(_mm256_add_epi16(ys[iy], blue), low_b, high_b);
          error = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(er, er), _mm256_mullo_epi16(eg, eg)),
                                   _mm256_mullo_epi16(eb, eb));
          if (!kClamp) {
            first = _mm256_add_epi16(error, _mm256_set1_epi16(192));
            sum16 = _mm256_slli_epi16(_mm256_add_epi16(_mm256_add_epi16(er, eg), eb), 4);
          }
        } else {
          error = kLumaSteps<kLumaValues>[iy] > 0 ? _mm256_add_epi16(first, sum16) : _mm256_sub_epi16(first, sum16);
        }
        const __m256i key = _mm256_or_si256(_mm256_slli_epi16(_mm256_min_epi16(error, cap), kIndexBits),
                                            _mm256_set1_epi16(short(iv << 4 | iu << 2 | iy)));
        best = _mm256_min_epi16(best, key);
      }
    }
  }
  const __m256i mask = _mm256_set1_epi16(kIndexMask);
  yuv[0] = pick_avx2<kLumaValues>(ys, _mm256_and_si256(best, mask));
  yuv[1] = pick_avx2<kChromaValues>(us, _mm256_and_si256(_mm256_srli_epi16(best, 2), mask));
  yuv[2] = pick_avx2<kChromaValues>(vs, _mm256_and_si256(_mm256_srli_epi16(best, 4), mask));
}

// Packing two halves of 16 back to bytes interleaves their 8-byte quarters,
// which one permutation puts in order.
__attribute__((target("avx2"))) inline void store_avx2(std::uint8_t* bytes, __m256i low, __m256i high) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes),
                      _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
}

// 32 pixels a step, in two halves of 16; the clamps are skipped for a half
// whose every channel lies far enough inside 0..255.
template <int kLumaValues, int kChromaValues>
__attribute__((target("avx2"))) void quantize_avx2(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count,
                                                   const GridOffsets& offsets) {
  const __m256i offset[3] = {_mm256_set1_epi16(short(offsets[0])), _mm256_set1_epi16(short(offsets[1])),
                             _mm256_set1_epi16(short(offsets[2]))};
  constexpr int kMargin = kClampFreeMargin<kChromaValues>;
  const __m256i low_limit = _mm256_set1_epi16(kMargin), high_limit = _mm256_set1_epi16(255 - kMargin);
  for (std::size_t i = 0; i < count; i += 32) {
    __m256i yuv[2][3];
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t at = i + 16 * half;
      const __m256i rw = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + at)));
      const __m256i gw = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + at)));
      const __m256i bw = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
      const __m256i lowest = _mm256_min_epi16(_mm256_min_epi16(rw, gw), bw);
      const __m256i highest = _mm256_max_epi16(_mm256_max_epi16(rw, gw), bw);
      const __m256i outside =
          _mm256_or_si256(_mm256_cmpgt_epi16(low_limit, lowest), _mm256_cmpgt_epi16(highest, high_limit));
      if (kLumaValues * kChromaValues == 1 || _mm256_testz_si256(outside, outside)) {
        quantize16_avx2<kLumaValues, kChromaValues, false>(rw, gw, bw, offset, yuv[half]);
      } else {
        quantize16_avx2<kLumaValues, kChromaValues, true>(rw, gw, bw, offset, yuv[half]);
      }
    }
    for (int p = 0; p < 3; ++p) store_avx2((p == 0 ? r : p == 1 ? g : b) + i, yuv[0][p], yuv[1][p]);
  }
}

#endif

// The rule for one pixel, as a function of its own, for the tests.
template <int kLumaValues, int kChromaValues>
YuvSample quantize_one_pixel(int r, int g, int b, const GridOffsets& offsets) {
  return quantize_pixel_with<kLumaValues, kChromaValues>(r, g, b, offsets);
}

// Replaces the R, G, B of rows [first_row, first_row + rows) with the Y, U, V
// of the rule, in place, through the build `kernels`.
template <int kLumaValues, int kChromaValues>
void quantize_rows_with(Planes& buffer, const GridOffsets& offsets, int first_row, int rows, Kernels kernels) {
  const std::size_t first = std::size_t(first_row) * kPictureWidth, count = std::size_t(rows) * kPictureWidth;
  std::uint8_t* const r = plane_of(buffer, 0) + first;
  std::uint8_t* const g = plane_of(buffer, 1) + first;
  std::uint8_t* const b = plane_of(buffer, 2) + first;
  static_assert(kPictureWidth % 32 == 0);
  switch (kernels) {
#if RANKPIC_X86_KERNELS
    case Kernels::avx2:
      quantize_avx2<kLumaValues, kChromaValues>(r, g, b, count, offsets);
      break;
    case Kernels::sse2:
      quantize_sse2<kLumaValues, kChromaValues>(r, g, b, count, offsets);
      break;
#endif
    default:
      quantize_scalar<kLumaValues, kChromaValues>(r, g, b, count, offsets);
  }
}

}  // namespace quantizer

}  // namespace rankpic
