// The colour transform built for AVX2: every function of this file is, by the
// pragma below, so that any build of the sources (CMake, setup.py, emcc) needs
// no flag of its own for it. From interleaved pixels a plane is a weighted
// sum of each pixel's bytes, which one multiply-add of bytes and one of words
// give for 8 pixels a register, after a byte shuffle has spread three-byte
// pixels to four; everything else is the plain loops of colour_loops.h, which
// the compiler vectorises here. Nothing here can hand AVX2 code to another
// file: the loops have internal linkage.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_AVX2

#include <immintrin.h>

#include "codec/kernels/kernels.h"

// From here on every function is built for AVX2; the plain loops included
// below have internal linkage, so no other file can end up calling this build.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "codec/kernels/colour_loops.h"

namespace rankpic::kernels::avx2 {

namespace {

// Each pixel's weights in the order of its bytes: Y = (R + 2G + B) / 4,
// U = (2B - R - G) / 4 + 128, V = (2R - G - B) / 4 + 128; the fourth byte
// weighs nothing.
__m256i weights(int plane, bool blue_first) {
  const int red = plane == 0 ? 1 : plane == 1 ? -1 : 2;
  const int green = plane == 0 ? 2 : -1;
  const int blue = plane == 0 ? 1 : plane == 1 ? 2 : -1;
  const int first = blue_first ? blue : red, third = blue_first ? red : blue;
  return _mm256_set1_epi32(int((std::uint32_t(std::uint8_t(first))) | (std::uint32_t(std::uint8_t(green)) << 8) |
                               (std::uint32_t(std::uint8_t(third)) << 16)));
}

// 8 pixels, one a 32-bit lane: the weighted sums, in 32-bit lanes.
__m256i weighted(__m256i pixels, __m256i weight) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(pixels, weight), _mm256_set1_epi16(1));
}

// 8 pixels of three bytes from 24 bytes: the first four from the first 12,
// the next four from bytes 12..23, loaded from 8 so as not to read past them.
__m256i spread_three(const std::uint8_t* bytes) {
  const __m256i to_lanes = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m256i two =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 8)), 1);
  return _mm256_shuffle_epi8(two, to_lanes);
}

template <int kPlane, std::size_t kStep>
void forward_interleaved(const std::uint8_t* pixels, bool blue_first, std::uint8_t* out) {
  const __m256i weight = weights(kPlane, blue_first);
  const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (std::size_t i = 0; i < kPictureWidth; i += 32) {
    __m256i sums[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t* const eight = pixels + kStep * (i + 8 * k);
      const __m256i spread =
          kStep == 4 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(eight)) : spread_three(eight);
      sums[k] = weighted(spread, weight);
    }
    __m256i lo = _mm256_packs_epi32(sums[0], sums[1]), hi = _mm256_packs_epi32(sums[2], sums[3]);
    if constexpr (kPlane == 0) {
      lo = _mm256_srli_epi16(lo, 2);
      hi = _mm256_srli_epi16(hi, 2);
    } else {
      // Truncated toward zero: a negative sum gets 3 added before the shift.
      const __m256i three = _mm256_set1_epi16(3), offset = _mm256_set1_epi16(128);
      lo = _mm256_add_epi16(
          _mm256_srai_epi16(_mm256_add_epi16(lo, _mm256_and_si256(_mm256_srai_epi16(lo, 15), three)), 2), offset);
      hi = _mm256_add_epi16(
          _mm256_srai_epi16(_mm256_add_epi16(hi, _mm256_and_si256(_mm256_srai_epi16(hi, 15), three)), 2), offset);
    }
    // The packs work within 128-bit halves: four pixels a 32-bit group, put
    // back in order.
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), in_order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
}

template <int kPlane>
void forward_plane(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, std::uint8_t* out) {
  switch (order) {
    case PixelOrder::rgb:
    case PixelOrder::bgr:
      return forward_interleaved<kPlane, 3>(pixels, order == PixelOrder::bgr, out);
    case PixelOrder::rgba:
    case PixelOrder::bgra:
      return forward_interleaved<kPlane, 4>(pixels, order == PixelOrder::bgra, out);
    case PixelOrder::planar:
      return forward_loop<kPlane, 1, false>(pixels, plane_bytes, out);
  }
}

}  // namespace

void forward_row(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, int plane, std::uint8_t* out) {
  if (plane == 0) return forward_plane<0>(pixels, order, plane_bytes, out);
  if (plane == 1) return forward_plane<1>(pixels, order, plane_bytes, out);
  forward_plane<2>(pixels, order, plane_bytes, out);
}

void inverse_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PixelOrder order,
                 std::size_t plane_bytes, std::uint8_t* pixels) {
  inverse_row_loops(y, u, v, order, plane_bytes, pixels);
}

}  // namespace rankpic::kernels::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
