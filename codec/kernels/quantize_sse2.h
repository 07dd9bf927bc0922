// The quantizer (quantize_rule.h) with SSE2, 16 pixels a step in two halves of
// 8 in 16-bit lanes: the divisions by 3 as the high half of a product, a
// triple's error and its indices in one 16-bit key whose minimum is the first
// best triple. The clamps are skipped for a step whose every channel lies far
// enough inside 0..255 (kClampFreeMargin).
#pragma once

#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_SSE2

#include <emmintrin.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "codec/kernels/quantize_rule.h"

namespace rankpic::kernels::sse2 {

// Matches quantize_rule.h's scalar grid_values lane by lane. Each conditional 8 is a compare mask
// ANDed with 8 and then added or subtracted, so no lane branches.
template <int kValues>
inline void grid_values(__m128i value4, __m128i offset, __m128i* values) {
  const __m128i eight = _mm_set1_epi16(8), zero = _mm_setzero_si128();
  const __m128i floor = _mm_srli_epi16(value4, 2);
  // The largest value at or below floor that is congruent to offset mod 8, in -7..255: floor 102
  // with offset 3 gives 102 - (99 & 7) = 99.
  const __m128i below = _mm_sub_epi16(floor, _mm_and_si128(_mm_sub_epi16(floor, offset), _mm_set1_epi16(7)));
  if constexpr (kValues == 2) {
    // Adds 8 where below < 0. values[1] takes the 8 back where below + 8 would pass 255, and then
    // repeats below.
    values[0] = _mm_add_epi16(below, _mm_and_si128(_mm_cmpgt_epi16(zero, below), eight));
    values[1] = _mm_sub_epi16(_mm_add_epi16(below, eight),
                              _mm_and_si128(_mm_cmpgt_epi16(below, _mm_set1_epi16(255 - 8)), eight));
  } else {
    // Past the midpoint, 16 quarter units above 4 x below, the value above is nearer. A difference
    // of exactly 16 is a tie and stays on below.
    const __m128i above_is_nearer =
        _mm_cmpgt_epi16(_mm_sub_epi16(value4, _mm_slli_epi16(below, 2)), _mm_set1_epi16(16));
    __m128i nearest = _mm_add_epi16(below, _mm_and_si128(above_is_nearer, eight));
    nearest = _mm_add_epi16(nearest, _mm_and_si128(_mm_cmpgt_epi16(zero, nearest), eight));
    nearest = _mm_sub_epi16(nearest, _mm_and_si128(_mm_cmpgt_epi16(nearest, _mm_set1_epi16(255)), eight));
    if constexpr (kValues == 1) {
      values[0] = nearest;
    } else {
      values[0] = nearest;
      // andnot drops the 8 where nearest < 8 or nearest > 247, so a neighbour outside the range
      // repeats nearest and loses any tie to slot 0.
      values[1] = _mm_sub_epi16(nearest, _mm_andnot_si128(_mm_cmpgt_epi16(eight, nearest), eight));
      values[2] = _mm_add_epi16(nearest, _mm_andnot_si128(_mm_cmpgt_epi16(nearest, _mm_set1_epi16(255 - 8)), eight));
    }
  }
}

template <int kValues>
inline __m128i pick(const __m128i* values, __m128i index) {
  __m128i value = values[0];
  for (int j = 1; j < kValues; ++j) {
    const __m128i is_j = _mm_cmpeq_epi16(index, _mm_set1_epi16(short(j)));
    // Blends values[j] into the lanes whose index equals j. An index that matches no j keeps
    // values[0].
    value = _mm_or_si128(_mm_and_si128(is_j, values[j]), _mm_andnot_si128(is_j, value));
  }
  return value;
}

// The Y, U, V of 8 pixels whose R, G, B are in 16-bit lanes.
template <int kLumaValues, int kChromaValues, bool kClamp>
inline void quantize8(__m128i r, __m128i g, __m128i b, const __m128i offset[3], __m128i yuv[3]) {
  const __m128i c512 = _mm_set1_epi16(512), c256 = _mm_set1_epi16(256), c255 = _mm_set1_epi16(255);
  const __m128i zero = _mm_setzero_si128(), third = _mm_set1_epi16(quantizer::kThird),
                cap = _mm_set1_epi16(quantizer::kErrorCap);
  // These are four times the exact values: Y lies in 0..1020, and U and V, biased by 512, lie in
  // 2..1022, all in 16-bit lanes.
  const __m128i y4 = _mm_add_epi16(_mm_add_epi16(r, _mm_add_epi16(g, g)), b);
  const __m128i u4 = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(b, b), c512), _mm_add_epi16(r, g));
  const __m128i v4 = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(r, r), c512), _mm_add_epi16(g, b));
  __m128i ys[kLumaValues], us[kChromaValues], vs[kChromaValues];
  grid_values<kLumaValues>(y4, offset[0], ys);
  grid_values<kChromaValues>(u4, offset[1], us);
  grid_values<kChromaValues>(v4, offset[2], vs);
  if constexpr (kLumaValues * kChromaValues == 1) {
    yuv[0] = ys[0], yuv[1] = us[0], yuv[2] = vs[0];
    return;
  }
  // The folded constants make red, green and blue each channel's decoded value less Y less the
  // input. Clamping that error to the low and high bounds then clamps the decoded value to 0..255.
  const __m128i r256 = _mm_add_epi16(r, c256), b256 = _mm_add_epi16(b, c256), g256 = _mm_sub_epi16(c256, g);
  const __m128i low_r = _mm_sub_epi16(zero, r), low_g = _mm_sub_epi16(zero, g), low_b = _mm_sub_epi16(zero, b);
  const __m128i high_r = _mm_sub_epi16(c255, r), high_g = _mm_sub_epi16(c255, g), high_b = _mm_sub_epi16(c255, b);
  const auto clamped = [&](__m128i e, __m128i low, __m128i high) {
    return kClamp ? _mm_min_epi16(_mm_max_epi16(e, low), high) : e;
  };
  // No key exceeds 511 x 64 + 63 = SHRT_MAX, so this starting value never beats a real key.
  __m128i best = _mm_set1_epi16(SHRT_MAX);
  for (int iv = 0; iv < kChromaValues; ++iv) {
    for (int iu = 0; iu < kChromaValues; ++iu) {
      const __m128i u = us[iu], v = vs[iv];
      // The high half of x x kThird is floor_third(x), exact for x in 0..1530 as quantize_rule.h
      // asserts. Both factors are non-negative, so the unsigned product gives the right quotient.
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
          // The low 16 bits of each product are enough, because each error lies within 37 of zero
          // and the sum stays under 4107.
          error =
              _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(er, er), _mm_mullo_epi16(eg, eg)), _mm_mullo_epi16(eb, eb));
          if (!kClamp) {
            // Trace for R = G = B = 100 with offsets 0: Y 96 and U = V = 128 give an error of -4
            // in each channel, so error is 48, first 240 and sum16 -192. Y 104 (step +1) then gets
            // 48 and Y 88 (step -1) gets 432, their true squared errors, and Y 96 keeps the tie by
            // its index.
            first = _mm_add_epi16(error, _mm_set1_epi16(192));
            sum16 = _mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(er, eg), eb), 4);
          }
        } else {
          // Unclamped, a Y value 8 above or below the first adds or takes 8
          // from every channel's error: the squared error grows by 192 plus
          // or minus 16 x (the errors' sum).
          error =
              quantizer::kLumaSteps<kLumaValues>[iy] > 0 ? _mm_add_epi16(first, sum16) : _mm_sub_epi16(first, sum16);
        }
        // The signed minimum over the keys is the least capped error, with the lowest V, U and Y
        // indices on a tie.
        const __m128i key = _mm_or_si128(_mm_slli_epi16(_mm_min_epi16(error, cap), quantizer::kIndexBits),
                                         _mm_set1_epi16(short(iv << 4 | iu << 2 | iy)));
        best = _mm_min_epi16(best, key);
      }
    }
  }
  const __m128i mask = _mm_set1_epi16(quantizer::kIndexMask);
  // Each 2-bit field of the winning key is shifted down and masked, and then selects its plane's
  // value.
  yuv[0] = pick<kLumaValues>(ys, _mm_and_si128(best, mask));
  yuv[1] = pick<kChromaValues>(us, _mm_and_si128(_mm_srli_epi16(best, 2), mask));
  yuv[2] = pick<kChromaValues>(vs, _mm_and_si128(_mm_srli_epi16(best, 4), mask));
}

// 16 pixels a step, in two halves of 8; the clamps are skipped for a step
// whose every channel lies far enough inside 0..255.
template <int kLumaValues, int kChromaValues>
void quantize_with(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count, const GridOffsets& offsets) {
  const __m128i offset[3] = {_mm_set1_epi16(short(offsets[0])), _mm_set1_epi16(short(offsets[1])),
                             _mm_set1_epi16(short(offsets[2]))};
  constexpr int kMargin = quantizer::kClampFreeMargin<kChromaValues>;
  const __m128i zero = _mm_setzero_si128(), margin = _mm_set1_epi8(char(kMargin));
  // The unaligned 16-byte loads and stores from i take count as a multiple of 16.
  for (std::size_t i = 0; i < count; i += 16) {
    const __m128i r8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i g8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
    const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // Inside means: no channel below the margin and none above 255 - margin.
    const __m128i lowest = _mm_min_epu8(_mm_min_epu8(r8, g8), b8);
    const __m128i highest = _mm_max_epu8(_mm_max_epu8(r8, g8), b8);
    // A saturating subtraction is 0 unless lowest < margin or highest > 255 - margin. With margin
    // 37, lowest 30 gives 7 and lowest 40 gives 0.
    const __m128i outside =
        _mm_or_si128(_mm_subs_epu8(margin, lowest), _mm_subs_epu8(highest, _mm_set1_epi8(char(255 - kMargin))));
    // Every byte of outside must be zero, which gives a movemask of 0xFFFF, and one pixel near
    // either end sends both halves through the clamps. A single triple needs no clamps, so the
    // test is skipped for it.
    const bool inside = kLumaValues * kChromaValues == 1 || _mm_movemask_epi8(_mm_cmpeq_epi8(outside, zero)) == 0xFFFF;
    __m128i low[3], high[3];
    const __m128i channels[3] = {r8, g8, b8};
    __m128i wide[2][3];
    for (int c = 0; c < 3; ++c) {
      // Interleaving with zero widens pixels 0..7 and 8..15 to 16-bit lanes.
      wide[0][c] = _mm_unpacklo_epi8(channels[c], zero);
      wide[1][c] = _mm_unpackhi_epi8(channels[c], zero);
    }
    for (int half = 0; half < 2; ++half) {
      __m128i* out = half == 0 ? low : high;
      if (inside) {
        quantize8<kLumaValues, kChromaValues, false>(wide[half][0], wide[half][1], wide[half][2], offset, out);
      } else {
        quantize8<kLumaValues, kChromaValues, true>(wide[half][0], wide[half][1], wide[half][2], offset, out);
      }
    }
    // Packs the low half and then the high half back into 16 bytes in pixel order. The values are
    // in 0..255, so saturation changes none. Y overwrites r, U overwrites g and V overwrites b.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), _mm_packus_epi16(low[0], high[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), _mm_packus_epi16(low[1], high[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), _mm_packus_epi16(low[2], high[2]));
  }
}

}  // namespace rankpic::kernels::sse2

#endif
