// The quantizer (quantize_rule.h) with WebAssembly's 128-bit SIMD, 16 pixels a
// step in two halves of 8 in 16-bit lanes, as quantize_sse2.h works them.
// WebAssembly has no high half of a 16-bit product; its rounded Q15 product
// gives the divisions by 3 instead.
#pragma once

#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_WASM

#include <wasm_simd128.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "codec/kernels/quantize_rule.h"

namespace rankpic::kernels::wasm {

// x / 3 rounded down for 0 <= x <= 1530 (the largest U + 5V) is (x - 1) / 3
// rounded to nearest, which the Q15 product (a b + 2^14) >> 15 gives with
// b = 2^15 / 3 rounded up.
inline constexpr int kThirdQ15 = 10923;
// Checks every x from 0 to 1530 against integer division, so the static_assert below stops the
// build if kThirdQ15 ever stops giving x / 3. At x = 0 the product of -1 is (-10923 + 16384) >> 15
// = 0, as 0 / 3 needs.
constexpr bool q15_third_is_exact() {
  for (int x = 0; x <= 255 + 5 * 255; ++x) {
    if ((((x - 1) * kThirdQ15 + (1 << 14)) >> 15) != x / 3) return false;
  }
  return true;
}
static_assert(q15_third_is_exact());

// Fills values with kValues candidates on the plane's grid, the points offset + 8k, near value4 /
// 4, where value4 is four times the exact value. A candidate that would leave 0..255 is replaced
// by one inside, so two candidates can be equal at the ends of the range.
template <int kValues>
inline void grid_values(v128_t value4, v128_t offset, v128_t* values) {
  const v128_t eight = wasm_i16x8_splat(8), zero = wasm_i16x8_splat(0);
  const v128_t floor = wasm_u16x8_shr(value4, 2);
  // below is the largest grid point not above floor: with floor 100 and offset 3, (100 - 3) & 7 =
  // 1 gives 99, and above is 107.
  const v128_t below = wasm_i16x8_sub(floor, wasm_v128_and(wasm_i16x8_sub(floor, offset), wasm_i16x8_splat(7)));
  const v128_t above = wasm_i16x8_add(below, eight);
  // Two values are the grid points on either side; where below is negative both become above, and
  // where above would pass 255 both become below.
  if constexpr (kValues == 2) {
    values[0] = wasm_v128_bitselect(above, below, wasm_i16x8_lt(below, zero));
    values[1] = wasm_v128_bitselect(below, above, wasm_i16x8_gt(below, wasm_i16x8_splat(255 - 8)));
  } else {
    // The value is nearer above when it lies more than 4 past below, that is value4 - 4 x below >
    // 16; a value exactly midway keeps below.
    const v128_t above_is_nearer =
        wasm_i16x8_gt(wasm_i16x8_sub(value4, wasm_i16x8_shl(below, 2)), wasm_i16x8_splat(16));
    v128_t nearest = wasm_v128_bitselect(above, below, above_is_nearer);
    // A nearest point outside 0..255 moves 8 back inside.
    nearest = wasm_v128_bitselect(wasm_i16x8_add(nearest, eight), nearest, wasm_i16x8_lt(nearest, zero));
    nearest =
        wasm_v128_bitselect(wasm_i16x8_sub(nearest, eight), nearest, wasm_i16x8_gt(nearest, wasm_i16x8_splat(255)));
    values[0] = nearest;
    if constexpr (kValues == 3) {
      // The other two values are 8 below and 8 above nearest, each falling back to nearest itself
      // where that step would leave 0..255.
      values[1] = wasm_v128_bitselect(nearest, wasm_i16x8_sub(nearest, eight), wasm_i16x8_lt(nearest, eight));
      values[2] = wasm_v128_bitselect(nearest, wasm_i16x8_add(nearest, eight),
                                      wasm_i16x8_gt(nearest, wasm_i16x8_splat(255 - 8)));
    }
  }
}

template <int kValues>
inline v128_t pick(const v128_t* values, v128_t index) {
  // Lane by lane this gives values[index]; an index that matches no j from 1 up gives values[0].
  v128_t value = values[0];
  for (int j = 1; j < kValues; ++j) {
    value = wasm_v128_bitselect(values[j], value, wasm_i16x8_eq(index, wasm_i16x8_splat(std::int16_t(j))));
  }
  return value;
}

// The Y, U, V of 8 pixels whose R, G, B are in 16-bit lanes.
template <int kLumaValues, int kChromaValues, bool kClamp>
inline void quantize8(v128_t r, v128_t g, v128_t b, const v128_t offset[3], v128_t yuv[3]) {
  const v128_t c512 = wasm_i16x8_splat(512), c255 = wasm_i16x8_splat(255), zero = wasm_i16x8_splat(0);
  const v128_t third = wasm_i16x8_splat(kThirdQ15), cap = wasm_i16x8_splat(quantizer::kErrorCap);
  // Y4 = R + 2G + B lies in 0..1020, and U4 = 2B - R - G + 512 and V4 = 2R - G - B + 512 lie in
  // 2..1022, so all three fit 16-bit lanes.
  const v128_t y4 = wasm_i16x8_add(wasm_i16x8_add(r, wasm_i16x8_add(g, g)), b);
  const v128_t u4 = wasm_i16x8_sub(wasm_i16x8_add(wasm_i16x8_add(b, b), c512), wasm_i16x8_add(r, g));
  const v128_t v4 = wasm_i16x8_sub(wasm_i16x8_add(wasm_i16x8_add(r, r), c512), wasm_i16x8_add(g, b));
  v128_t ys[kLumaValues], us[kChromaValues], vs[kChromaValues];
  grid_values<kLumaValues>(y4, offset[0], ys);
  grid_values<kChromaValues>(u4, offset[1], us);
  grid_values<kChromaValues>(v4, offset[2], vs);
  // With one candidate per plane there is nothing to weigh.
  if constexpr (kLumaValues * kChromaValues == 1) {
    yuv[0] = ys[0], yuv[1] = us[0], yuv[2] = vs[0];
    return;
  }
  // The thirds are taken of (U + 5V) - 1 and (5U + V) - 1 (kThirdQ15).
  const v128_t r256 = wasm_i16x8_add(r, wasm_i16x8_splat(256)), b256 = wasm_i16x8_add(b, wasm_i16x8_splat(256));
  const v128_t g256 = wasm_i16x8_sub(wasm_i16x8_splat(256), g), one = wasm_i16x8_splat(1);
  // These bound each channel's error so that the source plus its error stays in 0..255 when kClamp
  // is set.
  const v128_t low_r = wasm_i16x8_sub(zero, r), low_g = wasm_i16x8_sub(zero, g), low_b = wasm_i16x8_sub(zero, b);
  const v128_t high_r = wasm_i16x8_sub(c255, r), high_g = wasm_i16x8_sub(c255, g), high_b = wasm_i16x8_sub(c255, b);
  const auto clamped = [&](v128_t e, v128_t low, v128_t high) {
    return kClamp ? wasm_i16x8_min(wasm_i16x8_max(e, low), high) : e;
  };
  // best holds, in each lane, the smallest key met so far.
  v128_t best = wasm_i16x8_splat(SHRT_MAX);
  for (int iv = 0; iv < kChromaValues; ++iv) {
    for (int iu = 0; iu < kChromaValues; ++iu) {
      const v128_t u = us[iu], v = vs[iv];
      const v128_t u_less_one = wasm_i16x8_sub(u, one), v_less_one = wasm_i16x8_sub(v, one);
      // red, blue and green are each channel's rebuilt value less its source with Y left out, so a
      // Y candidate plus one of them is taken as that channel's error.
      const v128_t red = wasm_i16x8_sub(
          wasm_i16x8_q15mulr_sat(wasm_i16x8_add(u_less_one, wasm_i16x8_add(wasm_i16x8_shl(v, 2), v)), third), r256);
      const v128_t blue = wasm_i16x8_sub(
          wasm_i16x8_q15mulr_sat(wasm_i16x8_add(v_less_one, wasm_i16x8_add(wasm_i16x8_shl(u, 2), u)), third), b256);
      const v128_t green = wasm_i16x8_sub(wasm_i16x8_sub(g256, u), v);
      v128_t error = zero, first = zero, sum16 = zero;
      for (int iy = 0; iy < kLumaValues; ++iy) {
        if (kClamp || iy == 0) {
          const v128_t er = clamped(wasm_i16x8_add(ys[iy], red), low_r, high_r);
          const v128_t eg = clamped(wasm_i16x8_add(ys[iy], green), low_g, high_g);
          const v128_t eb = clamped(wasm_i16x8_add(ys[iy], blue), low_b, high_b);
          error =
              wasm_i16x8_add(wasm_i16x8_add(wasm_i16x8_mul(er, er), wasm_i16x8_mul(eg, eg)), wasm_i16x8_mul(eb, eb));
          if (!kClamp) {
            // first holds the squared error plus 192, and sum16 holds 16 times the summed errors,
            // so each later Y value costs one add or subtract.
            first = wasm_i16x8_add(error, wasm_i16x8_splat(192));
            sum16 = wasm_i16x8_shl(wasm_i16x8_add(wasm_i16x8_add(er, eg), eb), 4);
          }
        } else {
          // Unclamped, a Y value 8 above or below the first adds or takes 8
          // from every channel's error: the squared error grows by 192 plus
          // or minus 16 x (the errors' sum).
          error =
              quantizer::kLumaSteps<kLumaValues>[iy] > 0 ? wasm_i16x8_add(first, sum16) : wasm_i16x8_sub(first, sum16);
        }
        // The capped error sits above the candidate's indices (iy in bits 0-1, iu in 2-3, iv in
        // 4-5), so one signed min keeps the lowest error and, among equal capped errors, the
        // lowest iv, then iu, then iy.
        const v128_t key = wasm_v128_or(wasm_i16x8_shl(wasm_i16x8_min(error, cap), quantizer::kIndexBits),
                                        wasm_i16x8_splat(std::int16_t(iv << 4 | iu << 2 | iy)));
        best = wasm_i16x8_min(best, key);
      }
    }
  }
  const v128_t mask = wasm_i16x8_splat(quantizer::kIndexMask);
  // The winner's indices come back out of its key by shifts of 0, 2 and 4.
  yuv[0] = pick<kLumaValues>(ys, wasm_v128_and(best, mask));
  yuv[1] = pick<kChromaValues>(us, wasm_v128_and(wasm_u16x8_shr(best, 2), mask));
  yuv[2] = pick<kChromaValues>(vs, wasm_v128_and(wasm_u16x8_shr(best, 4), mask));
}

// 16 pixels a step, in two halves of 8; the clamps are skipped for a step
// whose every channel lies far enough inside 0..255.
template <int kLumaValues, int kChromaValues>
void quantize_with(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count, const GridOffsets& offsets) {
  // Each plane's grid offset in every 16-bit lane.
  const v128_t offset[3] = {wasm_i16x8_splat(std::int16_t(offsets[0])), wasm_i16x8_splat(std::int16_t(offsets[1])),
                            wasm_i16x8_splat(std::int16_t(offsets[2]))};
  constexpr int kMargin = quantizer::kClampFreeMargin<kChromaValues>;
  const v128_t low_limit = wasm_u8x16_splat(kMargin), high_limit = wasm_u8x16_splat(255 - kMargin);
  // Each step loads and stores 16 bytes per plane, so every plane needs room for count rounded up
  // to a multiple of 16.
  for (std::size_t i = 0; i < count; i += 16) {
    const v128_t channels[3] = {wasm_v128_load(r + i), wasm_v128_load(g + i), wasm_v128_load(b + i)};
    const v128_t lowest = wasm_u8x16_min(wasm_u8x16_min(channels[0], channels[1]), channels[2]);
    const v128_t highest = wasm_u8x16_max(wasm_u8x16_max(channels[0], channels[1]), channels[2]);
    // With one candidate per plane quantize8 returns before any clamp, so those steps need no
    // test.
    const bool inside =
        kLumaValues * kChromaValues == 1 ||
        wasm_i8x16_all_true(wasm_v128_and(wasm_u8x16_ge(lowest, low_limit), wasm_u8x16_le(highest, high_limit)));
    v128_t yuv[2][3], wide[2][3];
    for (int c = 0; c < 3; ++c) {
      // Zero-extended into 16-bit lanes: pixels 0 to 7 in the low half, 8 to 15 in the high half.
      wide[0][c] = wasm_u16x8_extend_low_u8x16(channels[c]);
      wide[1][c] = wasm_u16x8_extend_high_u8x16(channels[c]);
    }
    for (int half = 0; half < 2; ++half) {
      if (inside) {
        quantize8<kLumaValues, kChromaValues, false>(wide[half][0], wide[half][1], wide[half][2], offset, yuv[half]);
      } else {
        quantize8<kLumaValues, kChromaValues, true>(wide[half][0], wide[half][1], wide[half][2], offset, yuv[half]);
      }
    }
    // Y, U and V overwrite R, G and B in place; the narrowing saturates to 0..255, the range the
    // candidates are kept within.
    wasm_v128_store(r + i, wasm_u8x16_narrow_i16x8(yuv[0][0], yuv[1][0]));
    wasm_v128_store(g + i, wasm_u8x16_narrow_i16x8(yuv[0][1], yuv[1][1]));
    wasm_v128_store(b + i, wasm_u8x16_narrow_i16x8(yuv[0][2], yuv[1][2]));
  }
}

}  // namespace rankpic::kernels::wasm

#endif
