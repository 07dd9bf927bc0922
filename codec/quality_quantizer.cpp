#include "codec/quality_quantizer.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#if RANKPIC_X86_KERNELS
#include <immintrin.h>
#endif

namespace rankpic {

namespace {

// Every value below lies within 0..1022 except where noted, so 16-bit lanes
// hold them all.
//
// x / 3 rounded down for 0 <= x <= 2295 (the largest 3Y + U + 5V), as the
// high half of a 16-bit product: one instruction in a vector.
constexpr int kThird = 21846;
constexpr int floor_third(int x) { return (x * kThird) >> 16; }
constexpr bool floor_third_is_exact() {
  for (int x = 0; x <= 3 * 255 + 255 + 5 * 255; ++x) {
    if (floor_third(x) != x / 3) return false;
  }
  return true;
}
static_assert(floor_third_is_exact());

// A candidate's error and its place in the order in one number, so that the
// smallest number is the first best triple: (squared error) x 8 + corner.
// Every candidate lies within 8 of the exact value, so each channel errs by
// at most 24 (8 + 8/3 + 5 x 8/3, and 1 for the rounding down) and the squared
// error stays below 3 x 24^2 = 1728: the number stays below 2^14.
constexpr int kCornerBits = 3;

struct GridPair {
  int below, above;
};

// The grid values either side of value4 / 4 (value4 in 0..1022); one outside
// 0..255 is replaced by the other.
inline GridPair grid_pair(int value4, int offset) {
  const int floor = value4 >> 2;
  const int below = floor - ((floor - offset) & 7);
  return {below < 0 ? below + 8 : below, below + 8 > 255 ? below : below + 8};
}

void quantize_scalar(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count, const GridOffsets& offsets) {
  for (std::size_t i = 0; i < count; ++i) {
    const YuvSample yuv = quantize_pixel(r[i], g[i], b[i], offsets);
    r[i] = yuv.y;
    g[i] = yuv.u;
    b[i] = yuv.v;
  }
}

#if RANKPIC_X86_KERNELS

// The same on 8 pixels at a time in 16-bit lanes (SSE2) or 16 (AVX2). Each
// corner's sums are built from parts shared by the corners: 3Y + (U + 5V),
// 3Y + (5U + V) and Y + (256 - U - V), the part in brackets made once for
// each of the four (U, V) pairs.

struct Sse2Pair {
  __m128i below, above;
};

__attribute__((target("sse2"))) inline Sse2Pair grid_pair_sse2(__m128i value4, __m128i offset) {
  const __m128i eight = _mm_set1_epi16(8);
  const __m128i floor = _mm_srli_epi16(value4, 2);
  const __m128i below = _mm_sub_epi16(floor, _mm_and_si128(_mm_sub_epi16(floor, offset), _mm_set1_epi16(7)));
  const __m128i under = _mm_cmpgt_epi16(_mm_setzero_si128(), below);
  const __m128i over = _mm_cmpgt_epi16(below, _mm_set1_epi16(255 - 8));
  return {_mm_add_epi16(below, _mm_and_si128(under, eight)),
          _mm_sub_epi16(_mm_add_epi16(below, eight), _mm_and_si128(over, eight))};
}

// The Y, U, V of 8 pixels whose R, G, B are in 16-bit lanes.
__attribute__((target("sse2"))) inline void quantize8_sse2(__m128i r, __m128i g, __m128i b, const __m128i offset[3],
                                                           __m128i& y_out, __m128i& u_out, __m128i& v_out) {
  const __m128i c512 = _mm_set1_epi16(512), c256 = _mm_set1_epi16(256), c511 = _mm_set1_epi16(511);
  const __m128i c255 = _mm_set1_epi16(255), zero = _mm_setzero_si128(), third = _mm_set1_epi16(kThird);
  const __m128i g2 = _mm_add_epi16(g, g);
  const __m128i y4 = _mm_add_epi16(_mm_add_epi16(r, g2), b);
  const __m128i u4 = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(b, b), c512), _mm_add_epi16(r, g));
  const __m128i v4 = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(r, r), c512), _mm_add_epi16(g, b));
  const Sse2Pair ys = grid_pair_sse2(y4, offset[0]), us = grid_pair_sse2(u4, offset[1]),
                 vs = grid_pair_sse2(v4, offset[2]);
  const __m128i y[2] = {ys.below, ys.above}, u[2] = {us.below, us.above}, v[2] = {vs.below, vs.above};
  __m128i y3[2];
  for (int a = 0; a < 2; ++a) y3[a] = _mm_add_epi16(_mm_add_epi16(y[a], y[a]), y[a]);
  const __m128i r256 = _mm_add_epi16(r, c256), b256 = _mm_add_epi16(b, c256);
  __m128i best = _mm_set1_epi16(SHRT_MAX);
  for (int uv = 0; uv < 4; ++uv) {
    const __m128i uc = u[uv & 1], vd = v[uv >> 1];
    const __m128i red_part = _mm_add_epi16(uc, _mm_add_epi16(_mm_slli_epi16(vd, 2), vd));
    const __m128i blue_part = _mm_add_epi16(vd, _mm_add_epi16(_mm_slli_epi16(uc, 2), uc));
    const __m128i green_part = _mm_sub_epi16(_mm_sub_epi16(c256, uc), vd);
    for (int a = 0; a < 2; ++a) {
      const __m128i red = _mm_mulhi_epu16(_mm_add_epi16(y3[a], red_part), third);
      const __m128i blue = _mm_mulhi_epu16(_mm_add_epi16(y3[a], blue_part), third);
      const __m128i green = _mm_add_epi16(y[a], green_part);
      const __m128i er = _mm_sub_epi16(_mm_min_epi16(_mm_max_epi16(red, c256), c511), r256);
      const __m128i eb = _mm_sub_epi16(_mm_min_epi16(_mm_max_epi16(blue, c256), c511), b256);
      const __m128i eg = _mm_sub_epi16(_mm_min_epi16(_mm_max_epi16(green, zero), c255), g);
      const __m128i error =
          _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(er, er), _mm_mullo_epi16(eg, eg)), _mm_mullo_epi16(eb, eb));
      const __m128i key = _mm_or_si128(_mm_slli_epi16(error, kCornerBits), _mm_set1_epi16(short(2 * uv + a)));
      best = _mm_min_epi16(best, key);
    }
  }
  // Corner bit 0 picks Y above, bit 1 U, bit 2 V; above - below is 0 or 8.
  y_out = _mm_add_epi16(ys.below, _mm_and_si128(_mm_slli_epi16(_mm_and_si128(best, _mm_set1_epi16(1)), 3),
                                                _mm_sub_epi16(ys.above, ys.below)));
  u_out = _mm_add_epi16(us.below, _mm_and_si128(_mm_slli_epi16(_mm_and_si128(best, _mm_set1_epi16(2)), 2),
                                                _mm_sub_epi16(us.above, us.below)));
  v_out = _mm_add_epi16(vs.below, _mm_and_si128(_mm_slli_epi16(_mm_and_si128(best, _mm_set1_epi16(4)), 1),
                                                _mm_sub_epi16(vs.above, vs.below)));
}

__attribute__((target("sse2"))) void quantize_sse2(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count,
                                                   const GridOffsets& offsets) {
  const __m128i offset[3] = {_mm_set1_epi16(short(offsets[0])), _mm_set1_epi16(short(offsets[1])),
                             _mm_set1_epi16(short(offsets[2]))};
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t i = 0; i < count; i += 16) {
    const __m128i r8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i g8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
    const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i y[2], u[2], v[2];
    quantize8_sse2(_mm_unpacklo_epi8(r8, zero), _mm_unpacklo_epi8(g8, zero), _mm_unpacklo_epi8(b8, zero), offset, y[0],
                   u[0], v[0]);
    quantize8_sse2(_mm_unpackhi_epi8(r8, zero), _mm_unpackhi_epi8(g8, zero), _mm_unpackhi_epi8(b8, zero), offset, y[1],
                   u[1], v[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), _mm_packus_epi16(y[0], y[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), _mm_packus_epi16(u[0], u[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), _mm_packus_epi16(v[0], v[1]));
  }
}

struct Avx2Pair {
  __m256i below, above;
};

__attribute__((target("avx2"))) inline Avx2Pair grid_pair_avx2(__m256i value4, __m256i offset) {
  const __m256i eight = _mm256_set1_epi16(8);
  const __m256i floor = _mm256_srli_epi16(value4, 2);
  const __m256i below =
      _mm256_sub_epi16(floor, _mm256_and_si256(_mm256_sub_epi16(floor, offset), _mm256_set1_epi16(7)));
  const __m256i under = _mm256_cmpgt_epi16(_mm256_setzero_si256(), below);
  const __m256i over = _mm256_cmpgt_epi16(below, _mm256_set1_epi16(255 - 8));
  return {_mm256_add_epi16(below, _mm256_and_si256(under, eight)),
          _mm256_sub_epi16(_mm256_add_epi16(below, eight), _mm256_and_si256(over, eight))};
}

__attribute__((target("avx2"))) inline void quantize16_avx2(__m256i r, __m256i g, __m256i b, const __m256i offset[3],
                                                            __m256i& y_out, __m256i& u_out, __m256i& v_out) {
  const __m256i c512 = _mm256_set1_epi16(512), c256 = _mm256_set1_epi16(256), c511 = _mm256_set1_epi16(511);
  const __m256i c255 = _mm256_set1_epi16(255), zero = _mm256_setzero_si256(), third = _mm256_set1_epi16(kThird);
  const __m256i g2 = _mm256_add_epi16(g, g);
  const __m256i y4 = _mm256_add_epi16(_mm256_add_epi16(r, g2), b);
  const __m256i u4 = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(b, b), c512), _mm256_add_epi16(r, g));
  const __m256i v4 = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(r, r), c512), _mm256_add_epi16(g, b));
  const Avx2Pair ys = grid_pair_avx2(y4, offset[0]), us = grid_pair_avx2(u4, offset[1]),
                 vs = grid_pair_avx2(v4, offset[2]);
  const __m256i y[2] = {ys.below, ys.above}, u[2] = {us.below, us.above}, v[2] = {vs.below, vs.above};
  __m256i y3[2];
  for (int a = 0; a < 2; ++a) y3[a] = _mm256_add_epi16(_mm256_add_epi16(y[a], y[a]), y[a]);
  const __m256i r256 = _mm256_add_epi16(r, c256), b256 = _mm256_add_epi16(b, c256);
  __m256i best = _mm256_set1_epi16(SHRT_MAX);
  for (int uv = 0; uv < 4; ++uv) {
    const __m256i uc = u[uv & 1], vd = v[uv >> 1];
    const __m256i red_part = _mm256_add_epi16(uc, _mm256_add_epi16(_mm256_slli_epi16(vd, 2), vd));
    const __m256i blue_part = _mm256_add_epi16(vd, _mm256_add_epi16(_mm256_slli_epi16(uc, 2), uc));
    const __m256i green_part = _mm256_sub_epi16(_mm256_sub_epi16(c256, uc), vd);
    for (int a = 0; a < 2; ++a) {
      const __m256i red = _mm256_mulhi_epu16(_mm256_add_epi16(y3[a], red_part), third);
      const __m256i blue = _mm256_mulhi_epu16(_mm256_add_epi16(y3[a], blue_part), third);
      const __m256i green = _mm256_add_epi16(y[a], green_part);
      const __m256i er = _mm256_sub_epi16(_mm256_min_epi16(_mm256_max_epi16(red, c256), c511), r256);
      const __m256i eb = _mm256_sub_epi16(_mm256_min_epi16(_mm256_max_epi16(blue, c256), c511), b256);
      const __m256i eg = _mm256_sub_epi16(_mm256_min_epi16(_mm256_max_epi16(green, zero), c255), g);
      const __m256i error = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(er, er), _mm256_mullo_epi16(eg, eg)),
                                             _mm256_mullo_epi16(eb, eb));
      const __m256i key = _mm256_or_si256(_mm256_slli_epi16(error, kCornerBits), _mm256_set1_epi16(short(2 * uv + a)));
      best = _mm256_min_epi16(best, key);
    }
  }
  y_out =
      _mm256_add_epi16(ys.below, _mm256_and_si256(_mm256_slli_epi16(_mm256_and_si256(best, _mm256_set1_epi16(1)), 3),
                                                  _mm256_sub_epi16(ys.above, ys.below)));
  u_out =
      _mm256_add_epi16(us.below, _mm256_and_si256(_mm256_slli_epi16(_mm256_and_si256(best, _mm256_set1_epi16(2)), 2),
                                                  _mm256_sub_epi16(us.above, us.below)));
  v_out =
      _mm256_add_epi16(vs.below, _mm256_and_si256(_mm256_slli_epi16(_mm256_and_si256(best, _mm256_set1_epi16(4)), 1),
                                                  _mm256_sub_epi16(vs.above, vs.below)));
}

__attribute__((target("avx2"))) inline __m256i widen_avx2(const std::uint8_t* bytes) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// Packing two halves of 16 back to bytes interleaves their 8-byte quarters,
// which one permutation puts in order.
__attribute__((target("avx2"))) inline void store_avx2(std::uint8_t* bytes, __m256i low, __m256i high) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes),
                      _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
}

// 32 pixels a step, in two halves of 16.
__attribute__((target("avx2"))) void quantize_avx2(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count,
                                                   const GridOffsets& offsets) {
  const __m256i offset[3] = {_mm256_set1_epi16(short(offsets[0])), _mm256_set1_epi16(short(offsets[1])),
                             _mm256_set1_epi16(short(offsets[2]))};
  for (std::size_t i = 0; i < count; i += 32) {
    __m256i y[2], u[2], v[2];
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t at = i + 16 * half;
      quantize16_avx2(widen_avx2(r + at), widen_avx2(g + at), widen_avx2(b + at), offset, y[half], u[half], v[half]);
    }
    store_avx2(r + i, y[0], y[1]);
    store_avx2(g + i, u[0], u[1]);
    store_avx2(b + i, v[0], v[1]);
  }
}

#endif

}  // namespace

YuvSample quantize_pixel(int r, int g, int b, const GridOffsets& offsets) {
  const ExactYuv4 exact = exact_yuv4(r, g, b);
  const GridPair y = grid_pair(exact.y, offsets[0]), u = grid_pair(exact.u, offsets[1]),
                 v = grid_pair(exact.v, offsets[2]);
  int best = INT_MAX;
  for (int corner = 0; corner < 8; ++corner) {
    const int yc = corner & 1 ? y.above : y.below;
    const int uc = corner & 2 ? u.above : u.below;
    const int vc = corner & 4 ? v.above : v.below;
    const int er = std::clamp(floor_third(3 * yc + uc + 5 * vc), 256, 511) - 256 - r;
    const int eg = std::clamp(yc - uc - vc + 256, 0, 255) - g;
    const int eb = std::clamp(floor_third(3 * yc + 5 * uc + vc), 256, 511) - 256 - b;
    best = std::min(best, (er * er + eg * eg + eb * eb) << kCornerBits | corner);
  }
  return {std::uint8_t(best & 1 ? y.above : y.below), std::uint8_t(best & 2 ? u.above : u.below),
          std::uint8_t(best & 4 ? v.above : v.below)};
}

void quantize_rows(ImageBuffer& buffer, const GridOffsets& offsets, int first_row, int rows, Kernels kernels) {
  const std::size_t first = std::size_t(first_row) * kImageWidth, count = std::size_t(rows) * kImageWidth;
  std::uint8_t* const r = plane_of(buffer, 0) + first;
  std::uint8_t* const g = plane_of(buffer, 1) + first;
  std::uint8_t* const b = plane_of(buffer, 2) + first;
  static_assert(kImageWidth % 32 == 0);
  switch (kernels) {
#if RANKPIC_X86_KERNELS
    case Kernels::avx2:
      quantize_avx2(r, g, b, count, offsets);
      break;
    case Kernels::sse2:
      quantize_sse2(r, g, b, count, offsets);
      break;
#endif
    default:
      quantize_scalar(r, g, b, count, offsets);
  }
}

}  // namespace rankpic
