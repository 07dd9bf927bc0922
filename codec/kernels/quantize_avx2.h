// The quantizer (quantize_rule.h) with AVX2, 32 pixels a step in two halves of
// 16, as quantize_sse2.h works 16.
#pragma once

#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_AVX2

#include <immintrin.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "codec/kernels/quantize_rule.h"

namespace rankpic::kernels::avx2 {

// The candidate values on the grid of `offset` for each lane of 4·value: for kValues 2, the two
// around value4 / 4; otherwise the nearest, and for kValues 3 also the grid values 8 below and 8
// above it. A candidate that would leave 0..255 is moved 8 back inward, so at the edges two
// entries can be equal.
template <int kValues>
__attribute__((target("avx2"))) inline void grid_values(__m256i value4, __m256i offset, __m256i* values) {
  const __m256i eight = _mm256_set1_epi16(8), zero = _mm256_setzero_si256();
  const __m256i floor = _mm256_srli_epi16(value4, 2);
  // Can be negative: value4 = 8 with offset 5 gives floor 2 and below 2 - (-3 & 7) = -3.
  const __m256i below =
      _mm256_sub_epi16(floor, _mm256_and_si256(_mm256_sub_epi16(floor, offset), _mm256_set1_epi16(7)));
  if constexpr (kValues == 2) {
    values[0] = _mm256_add_epi16(below, _mm256_and_si256(_mm256_cmpgt_epi16(zero, below), eight));
    values[1] = _mm256_sub_epi16(_mm256_add_epi16(below, eight),
                                 _mm256_and_si256(_mm256_cmpgt_epi16(below, _mm256_set1_epi16(255 - 8)), eight));
  } else {
    // True where the exact value lies more than 4 above below: value4 = 83 at offset 3 gives below
    // 19 and 83 - 76 = 7, not above 16, so nearest is 19; a tie at 4 stays below.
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

// values[index] for each lane; an index of 0, or one not below kValues, keeps values[0]. The
// 16-bit compare mask covers both bytes, so the byte blend moves whole lanes.
template <int kValues>
__attribute__((target("avx2"))) inline __m256i pick(const __m256i* values, __m256i index) {
  __m256i value = values[0];
  for (int j = 1; j < kValues; ++j) {
    value = _mm256_blendv_epi8(value, values[j], _mm256_cmpeq_epi16(index, _mm256_set1_epi16(short(j))));
  }
  return value;
}

template <int kLumaValues, int kChromaValues, bool kClamp>
__attribute__((target("avx2"))) inline void quantize16(__m256i r, __m256i g, __m256i b, const __m256i offset[3],
                                                       __m256i yuv[3]) {
  const __m256i c512 = _mm256_set1_epi16(512), c256 = _mm256_set1_epi16(256), c255 = _mm256_set1_epi16(255);
  const __m256i zero = _mm256_setzero_si256(), third = _mm256_set1_epi16(quantizer::kThird),
                cap = _mm256_set1_epi16(quantizer::kErrorCap);
  // 4Y, 4U and 4V as exact_yuv4 gives them; each stays within 16 bits.
  const __m256i y4 = _mm256_add_epi16(_mm256_add_epi16(r, _mm256_add_epi16(g, g)), b);
  const __m256i u4 = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(b, b), c512), _mm256_add_epi16(r, g));
  const __m256i v4 = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(r, r), c512), _mm256_add_epi16(g, b));
  __m256i ys[kLumaValues], us[kChromaValues], vs[kChromaValues];
  grid_values<kLumaValues>(y4, offset[0], ys);
  grid_values<kChromaValues>(u4, offset[1], us);
  grid_values<kChromaValues>(v4, offset[2], vs);
  if constexpr (kLumaValues * kChromaValues == 1) {
    yuv[0] = ys[0], yuv[1] = us[0], yuv[2] = vs[0];
    return;
  }
  const __m256i r256 = _mm256_add_epi16(r, c256), b256 = _mm256_add_epi16(b, c256), g256 = _mm256_sub_epi16(c256, g);
  // Clamping an error to -c..255 - c clamps the rebuilt channel c + error to 0..255.
  const __m256i low_r = _mm256_sub_epi16(zero, r), low_g = _mm256_sub_epi16(zero, g), low_b = _mm256_sub_epi16(zero, b);
  const __m256i high_r = _mm256_sub_epi16(c255, r), high_g = _mm256_sub_epi16(c255, g),
                high_b = _mm256_sub_epi16(c255, b);
  const auto clamped = [&](__m256i e, __m256i low, __m256i high) __attribute__((target("avx2"))) {
    return kClamp ? _mm256_min_epi16(_mm256_max_epi16(e, low), high) : e;
  };
  __m256i best = _mm256_set1_epi16(SHRT_MAX);
  // The red, green and blue terms depend on U and V only, so luma runs innermost and reuses them.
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
            // For another luma value 8 away, every channel's error moves by 8, so the sum of
            // squares moves by ±16·(er + eg + eb) + 3·64; first and sum16 hold those two parts,
            // and the sign of kLumaSteps picks the direction.
            first = _mm256_add_epi16(error, _mm256_set1_epi16(192));
            sum16 = _mm256_slli_epi16(_mm256_add_epi16(_mm256_add_epi16(er, eg), eb), 4);
          }
        } else {
          error = quantizer::kLumaSteps<kLumaValues>[iy] > 0 ? _mm256_add_epi16(first, sum16)
                                                             : _mm256_sub_epi16(first, sum16);
        }
        // The capped error sits above the candidate's indices (luma in bits 0-1, U in 2-3, V in
        // 4-5), so one signed minimum keeps the least error and, on a tie, the least index.
        const __m256i key = _mm256_or_si256(_mm256_slli_epi16(_mm256_min_epi16(error, cap), quantizer::kIndexBits),
                                            _mm256_set1_epi16(short(iv << 4 | iu << 2 | iy)));
        best = _mm256_min_epi16(best, key);
      }
    }
  }
  const __m256i mask = _mm256_set1_epi16(quantizer::kIndexMask);
  yuv[0] = pick<kLumaValues>(ys, _mm256_and_si256(best, mask));
  yuv[1] = pick<kChromaValues>(us, _mm256_and_si256(_mm256_srli_epi16(best, 2), mask));
  yuv[2] = pick<kChromaValues>(vs, _mm256_and_si256(_mm256_srli_epi16(best, 4), mask));
}

// Packing two halves of 16 back to bytes interleaves their 8-byte quarters,
// which one permutation puts in order.
__attribute__((target("avx2"))) inline void store(std::uint8_t* bytes, __m256i low, __m256i high) {
  // packus works per 128-bit lane and saturates to 0..255, leaving the quarters as low 0-7, high
  // 0-7, low 8-15, high 8-15; 0xD8 reorders them as 0, 2, 1, 3.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes),
                      _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
}

// 32 pixels a step, in two halves of 16; the clamps are skipped for a half
// whose every channel lies far enough inside 0..255.
template <int kLumaValues, int kChromaValues>
__attribute__((target("avx2"))) void quantize_with(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count,
                                                   const GridOffsets& offsets) {
  const __m256i offset[3] = {_mm256_set1_epi16(short(offsets[0])), _mm256_set1_epi16(short(offsets[1])),
                             _mm256_set1_epi16(short(offsets[2]))};
  constexpr int kMargin = quantizer::kClampFreeMargin<kChromaValues>;
  const __m256i low_limit = _mm256_set1_epi16(kMargin), high_limit = _mm256_set1_epi16(255 - kMargin);
  // count must be a multiple of 32: there is no tail.
  for (std::size_t i = 0; i < count; i += 32) {
    __m256i yuv[2][3];
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t at = i + 16 * half;
      const __m256i rw = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + at)));
      const __m256i gw = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + at)));
      const __m256i bw = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
      const __m256i lowest = _mm256_min_epi16(_mm256_min_epi16(rw, gw), bw);
      const __m256i highest = _mm256_max_epi16(_mm256_max_epi16(rw, gw), bw);
      // All ones in a lane with any channel below kMargin or above 255 - kMargin; testz is then
      // false and the half takes the clamped path.
      const __m256i outside =
          _mm256_or_si256(_mm256_cmpgt_epi16(low_limit, lowest), _mm256_cmpgt_epi16(highest, high_limit));
      // A single candidate per plane returns before any clamp, so it always takes the unclamped
      // build.
      if (kLumaValues * kChromaValues == 1 || _mm256_testz_si256(outside, outside)) {
        quantize16<kLumaValues, kChromaValues, false>(rw, gw, bw, offset, yuv[half]);
      } else {
        quantize16<kLumaValues, kChromaValues, true>(rw, gw, bw, offset, yuv[half]);
      }
    }
    // One 32-byte store per plane covers both halves, so it waits for both; Y goes to r, U to g, V
    // to b.
    for (int p = 0; p < 3; ++p) store((p == 0 ? r : p == 1 ? g : b) + i, yuv[0][p], yuv[1][p]);
  }
}

}  // namespace rankpic::kernels::avx2

#endif
