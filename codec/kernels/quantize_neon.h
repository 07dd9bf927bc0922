// The quantizer (quantize_rule.h) with NEON, 16 pixels a step in two halves of
// 8 in 16-bit lanes, as quantize_sse2.h works them. The doubling high half of
// a product gives the divisions by 3, and the bit select picks values where
// SSE2 masks and adds.
#pragma once

#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_NEON

#include <arm_neon.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "codec/kernels/quantize_rule.h"

namespace rankpic::kernels::neon {

// x / 3 rounded down for 0 <= x <= 1530 (the largest U + 5V) as the high half
// of the doubled product, (2 x b) >> 16, with b = 2^15 / 3 rounded up.
inline constexpr int kThirdQ15 = 10923;
// Checks at compile time every sum u + 5v or 5u + v can take; for x = 1530, 2 x 1530 x 10923 =
// 33424380, whose high half is 510.
constexpr bool doubled_third_is_exact() {
  for (int x = 0; x <= 255 + 5 * 255; ++x) {
    if (((2 * x * kThirdQ15) >> 16) != x / 3) return false;
  }
  return true;
}
static_assert(doubled_third_is_exact());

// Fills values[] like quantize_rule.h's scalar grid_values, with compares and bit selects in place
// of branches. A kValues of 1 takes the three-value branch and stops after values[0].
template <int kValues>
inline void grid_values(int16x8_t value4, int16x8_t offset, int16x8_t* values) {
  const int16x8_t eight = vdupq_n_s16(8), zero = vdupq_n_s16(0);
  const int16x8_t floor = vshrq_n_s16(value4, 2);
  // The largest value at or below floor that is congruent to offset mod 8, in -7..255: floor 100
  // with offset 3 gives 100 - (97 & 7) = 99.
  const int16x8_t below = vsubq_s16(floor, vandq_s16(vsubq_s16(floor, offset), vdupq_n_s16(7)));
  const int16x8_t above = vaddq_s16(below, eight);
  if constexpr (kValues == 2) {
    // vbslq_s16 takes its second operand where the mask is set. At either end of the range the
    // pair holds one value twice.
    values[0] = vbslq_s16(vcltq_s16(below, zero), above, below);
    values[1] = vbslq_s16(vcgtq_s16(below, vdupq_n_s16(255 - 8)), below, above);
  } else {
    // A grid step is 32 in value4's units, so the midpoint is 16 above 4 x below, and a difference
    // of exactly 16 keeps below. Example: value4 400 with offset 0 gives below 96 and nearest 96.
    const uint16x8_t above_is_nearer = vcgtq_s16(vsubq_s16(value4, vshlq_n_s16(below, 2)), vdupq_n_s16(16));
    int16x8_t nearest = vbslq_s16(above_is_nearer, above, below);
    // nearest lies in -7..263 here, so one step of 8 always brings it inside 0..255.
    nearest = vbslq_s16(vcltq_s16(nearest, zero), vaddq_s16(nearest, eight), nearest);
    nearest = vbslq_s16(vcgtq_s16(nearest, vdupq_n_s16(255)), vsubq_s16(nearest, eight), nearest);
    values[0] = nearest;
    if constexpr (kValues == 3) {
      // A neighbour outside 0..255 repeats nearest, which then wins any tie by its index 0.
      values[1] = vbslq_s16(vcltq_s16(nearest, eight), nearest, vsubq_s16(nearest, eight));
      values[2] = vbslq_s16(vcgtq_s16(nearest, vdupq_n_s16(255 - 8)), nearest, vaddq_s16(nearest, eight));
    }
  }
}

// Gives values[index] in each lane by compare and select. An index that matches no j keeps
// values[0].
template <int kValues>
inline int16x8_t pick(const int16x8_t* values, int16x8_t index) {
  int16x8_t value = values[0];
  for (int j = 1; j < kValues; ++j) value = vbslq_s16(vceqq_s16(index, vdupq_n_s16(std::int16_t(j))), values[j], value);
  return value;
}

// The Y, U, V of 8 pixels whose R, G, B are in 16-bit lanes.
template <int kLumaValues, int kChromaValues, bool kClamp>
inline void quantize8(int16x8_t r, int16x8_t g, int16x8_t b, const int16x8_t offset[3], int16x8_t yuv[3]) {
  const int16x8_t c512 = vdupq_n_s16(512), c255 = vdupq_n_s16(255), zero = vdupq_n_s16(0);
  const int16x8_t cap = vdupq_n_s16(quantizer::kErrorCap);
  // These are four times the exact values: y4 lies in 0..1020, and the bias of 512 puts u4 and v4
  // in 2..1022, so none is ever negative.
  const int16x8_t y4 = vaddq_s16(vaddq_s16(r, vaddq_s16(g, g)), b);
  const int16x8_t u4 = vsubq_s16(vaddq_s16(vaddq_s16(b, b), c512), vaddq_s16(r, g));
  const int16x8_t v4 = vsubq_s16(vaddq_s16(vaddq_s16(r, r), c512), vaddq_s16(g, b));
  int16x8_t ys[kLumaValues], us[kChromaValues], vs[kChromaValues];
  grid_values<kLumaValues>(y4, offset[0], ys);
  grid_values<kChromaValues>(u4, offset[1], us);
  grid_values<kChromaValues>(v4, offset[2], vs);
  if constexpr (kLumaValues * kChromaValues == 1) {
    yuv[0] = ys[0], yuv[1] = us[0], yuv[2] = vs[0];
    return;
  }
  // With these folded in, red, green and blue are each channel's decoded value less Y less the
  // input, so adding a Y gives that channel's error.
  const int16x8_t r256 = vaddq_s16(r, vdupq_n_s16(256)), b256 = vaddq_s16(b, vdupq_n_s16(256));
  const int16x8_t g256 = vsubq_s16(vdupq_n_s16(256), g);
  // Clamping a decoded channel to 0..255 is the same as clamping its error to -input..255 - input.
  const int16x8_t low_r = vsubq_s16(zero, r), low_g = vsubq_s16(zero, g), low_b = vsubq_s16(zero, b);
  const int16x8_t high_r = vsubq_s16(c255, r), high_g = vsubq_s16(c255, g), high_b = vsubq_s16(c255, b);
  const auto clamped = [&](int16x8_t e, int16x8_t low, int16x8_t high) {
    return kClamp ? vminq_s16(vmaxq_s16(e, low), high) : e;
  };
  int16x8_t best = vdupq_n_s16(SHRT_MAX);
  for (int iv = 0; iv < kChromaValues; ++iv) {
    for (int iu = 0; iu < kChromaValues; ++iu) {
      const int16x8_t u = us[iu], v = vs[iv];
      // vqdmulhq gives (2 x sum x kThirdQ15) >> 16, which never saturates for sums up to 1530.
      const int16x8_t red = vsubq_s16(vqdmulhq_n_s16(vaddq_s16(u, vaddq_s16(vshlq_n_s16(v, 2), v)), kThirdQ15), r256);
      const int16x8_t blue = vsubq_s16(vqdmulhq_n_s16(vaddq_s16(v, vaddq_s16(vshlq_n_s16(u, 2), u)), kThirdQ15), b256);
      const int16x8_t green = vsubq_s16(vsubq_s16(g256, u), v);
      int16x8_t error = zero, first = zero, sum16 = zero;
      for (int iy = 0; iy < kLumaValues; ++iy) {
        if (kClamp || iy == 0) {
          const int16x8_t er = clamped(vaddq_s16(ys[iy], red), low_r, high_r);
          const int16x8_t eg = clamped(vaddq_s16(ys[iy], green), low_g, high_g);
          const int16x8_t eb = clamped(vaddq_s16(ys[iy], blue), low_b, high_b);
          // By quantize_rule.h's bound each error lies within 37 of zero, so the squares sum to at
          // most 3 x 37 x 37 = 4107 and the 16-bit lanes do not wrap.
          error = vmlaq_s16(vmlaq_s16(vmulq_s16(er, er), eg, eg), eb, eb);
          if (!kClamp) {
            first = vaddq_s16(error, vdupq_n_s16(192));
            sum16 = vshlq_n_s16(vaddq_s16(vaddq_s16(er, eg), eb), 4);
          }
        } else {
          // Unclamped, a Y value 8 above or below the first adds or takes 8
          // from every channel's error: the squared error grows by 192 plus
          // or minus 16 x (the errors' sum).
          error = quantizer::kLumaSteps<kLumaValues>[iy] > 0 ? vaddq_s16(first, sum16) : vsubq_s16(first, sum16);
        }
        // The error, capped at 511, sits above the 2-bit indices of V, U and Y, so the lane
        // minimum is the least error and, on a tie, the lowest index.
        const int16x8_t key = vorrq_s16(vshlq_n_s16(vminq_s16(error, cap), quantizer::kIndexBits),
                                        vdupq_n_s16(std::int16_t(iv << 4 | iu << 2 | iy)));
        best = vminq_s16(best, key);
      }
    }
  }
  const int16x8_t mask = vdupq_n_s16(quantizer::kIndexMask);
  yuv[0] = pick<kLumaValues>(ys, vandq_s16(best, mask));
  yuv[1] = pick<kChromaValues>(us, vandq_s16(vshrq_n_s16(best, 2), mask));
  yuv[2] = pick<kChromaValues>(vs, vandq_s16(vshrq_n_s16(best, 4), mask));
}

inline int16x8_t widened(uint8x8_t bytes) { return vreinterpretq_s16_u16(vmovl_u8(bytes)); }

// 16 pixels a step, in two halves of 8; the clamps are skipped for a step
// whose every channel lies far enough inside 0..255.
template <int kLumaValues, int kChromaValues>
void quantize_with(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count, const GridOffsets& offsets) {
  const int16x8_t offset[3] = {vdupq_n_s16(std::int16_t(offsets[0])), vdupq_n_s16(std::int16_t(offsets[1])),
                               vdupq_n_s16(std::int16_t(offsets[2]))};
  constexpr int kMargin = quantizer::kClampFreeMargin<kChromaValues>;
  const uint8x16_t low_limit = vdupq_n_u8(kMargin), high_limit = vdupq_n_u8(255 - kMargin);
  // Each step loads and stores 16 bytes from i, so count is taken as a multiple of 16.
  for (std::size_t i = 0; i < count; i += 16) {
    const uint8x16_t channels[3] = {vld1q_u8(r + i), vld1q_u8(g + i), vld1q_u8(b + i)};
    const uint8x16_t lowest = vminq_u8(vminq_u8(channels[0], channels[1]), channels[2]);
    const uint8x16_t highest = vmaxq_u8(vmaxq_u8(channels[0], channels[1]), channels[2]);
    // vminvq_u8 gives 0xFF only when all 16 pixels pass both bounds, and one failing pixel sends
    // both halves through the clamps. A single triple needs no clamps, so the test is skipped for
    // it.
    const bool inside = kLumaValues * kChromaValues == 1 ||
                        vminvq_u8(vandq_u8(vcgeq_u8(lowest, low_limit), vcleq_u8(highest, high_limit))) == 0xFF;
    int16x8_t yuv[2][3], wide[2][3];
    for (int c = 0; c < 3; ++c) {
      wide[0][c] = widened(vget_low_u8(channels[c]));
      wide[1][c] = widened(vget_high_u8(channels[c]));
    }
    for (int half = 0; half < 2; ++half) {
      if (inside) {
        quantize8<kLumaValues, kChromaValues, false>(wide[half][0], wide[half][1], wide[half][2], offset, yuv[half]);
      } else {
        quantize8<kLumaValues, kChromaValues, true>(wide[half][0], wide[half][1], wide[half][2], offset, yuv[half]);
      }
    }
    // Y goes into r, U into g and V into b. Every lane already holds 0..255, so the saturating
    // narrow changes nothing.
    vst1q_u8(r + i, vcombine_u8(vqmovun_s16(yuv[0][0]), vqmovun_s16(yuv[1][0])));
    vst1q_u8(g + i, vcombine_u8(vqmovun_s16(yuv[0][1]), vqmovun_s16(yuv[1][1])));
    vst1q_u8(b + i, vcombine_u8(vqmovun_s16(yuv[0][2]), vqmovun_s16(yuv[1][2])));
  }
}

}  // namespace rankpic::kernels::neon

#endif
