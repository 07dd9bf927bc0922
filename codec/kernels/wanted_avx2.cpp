// wanted_row with AVX2, 16 pixels a step in 16-bit lanes, as
// wanted_sse2.cpp works 8.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_AVX2

#include <immintrin.h>

#include "codec/kernels/kernels.h"
#include "codec/kernels/wanted.h"
#include "codec/picture_size.h"

namespace rankpic::kernels::avx2 {

namespace {

// Rounds value4 / 4 to the nearest point of the grid offset + 8k inside 0..255, with ties going
// down; value4 is clamped to 0..1020 first, because a wanted value shifted by a correction can
// fall outside the exact range.
__attribute__((target("avx2"))) inline __m256i nearest_on_grid(__m256i value4, __m256i offset) {
  const __m256i eight = _mm256_set1_epi16(8), zero = _mm256_setzero_si256();
  const __m256i floor = _mm256_srli_epi16(_mm256_min_epi16(_mm256_max_epi16(value4, zero), _mm256_set1_epi16(1020)), 2);
  const __m256i below =
      _mm256_sub_epi16(floor, _mm256_and_si256(_mm256_sub_epi16(floor, offset), _mm256_set1_epi16(7)));
  // above is nearer when 4 x below - value4 < -16, that is, when the value lies more than 4 past
  // below.
  const __m256i above_is_nearer =
      _mm256_cmpgt_epi16(_mm256_set1_epi16(-16), _mm256_sub_epi16(_mm256_slli_epi16(below, 2), value4));
  __m256i nearest = _mm256_add_epi16(below, _mm256_and_si256(above_is_nearer, eight));
  nearest = _mm256_add_epi16(nearest, _mm256_and_si256(_mm256_cmpgt_epi16(zero, nearest), eight));
  return _mm256_sub_epi16(nearest, _mm256_and_si256(_mm256_cmpgt_epi16(nearest, _mm256_set1_epi16(255)), eight));
}

// The high half of x times 3745 is (x * 3745) >> 16, and two more bits make it >> 18; x >> 15 is
// -1 for negative x, so subtracting it adds the one. This matches wanted::divided, which its
// static_assert checks for every 16-bit x.
__attribute__((target("avx2"))) inline __m256i divided(__m256i x) {
  const __m256i product = _mm256_mulhi_epi16(x, _mm256_set1_epi16(wanted::kReciprocal));
  return _mm256_sub_epi16(_mm256_srai_epi16(product, wanted::kReciprocalShift - 16), _mm256_srai_epi16(x, 15));
}

// Returns plane P's wanted value, four times over. Y is the exact Y4. U is U4 less the Y error's
// share: for r = g = b = 100 with offset 0, Y4 = 400 rounds to grid point 96, so Ey = 384 - 400 =
// -16, and 18 x -16 = -288 divides to -4, giving U = 512 + 4 = 516. V does the same with the Y
// error and the error of the grid point nearest U against U4.
template <int P>
__attribute__((target("avx2"))) inline __m256i wanted16(__m256i r, __m256i g, __m256i b, const __m256i offset[3]) {
  const __m256i c512 = _mm256_set1_epi16(512);
  const __m256i y4 = _mm256_add_epi16(_mm256_add_epi16(r, _mm256_add_epi16(g, g)), b);
  if constexpr (P == 0) return y4;
  const __m256i u4 = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(b, b), c512), _mm256_add_epi16(r, g));
  const __m256i y_error = _mm256_sub_epi16(_mm256_slli_epi16(nearest_on_grid(y4, offset[0]), 2), y4);
  const __m256i y_weighed = _mm256_mullo_epi16(y_error, _mm256_set1_epi16(wanted::kYWeight));
  const __m256i u = _mm256_sub_epi16(u4, divided(y_weighed));
  if constexpr (P == 1) return u;
  const __m256i v4 = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(r, r), c512), _mm256_add_epi16(g, b));
  const __m256i u_error = _mm256_sub_epi16(_mm256_slli_epi16(nearest_on_grid(u, offset[1]), 2), u4);
  const __m256i u_weighed = _mm256_mullo_epi16(u_error, _mm256_set1_epi16(wanted::kUWeight));
  return _mm256_sub_epi16(v4, divided(_mm256_add_epi16(y_weighed, u_weighed)));
}

// Widens 16 bytes of each channel per step and stores 16 wanted values, so wanted needs
// kPictureWidth entries.
template <int P>
__attribute__((target("avx2"))) void wanted_values(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                                                   const GridOffsets& offsets, std::int16_t* wanted) {
  const __m256i offset[3] = {_mm256_set1_epi16(short(offsets[0])), _mm256_set1_epi16(short(offsets[1])),
                             _mm256_set1_epi16(short(offsets[2]))};
  static_assert(kPictureWidth % 16 == 0);
  for (int i = 0; i < kPictureWidth; i += 16) {
    const auto widened = [&](const std::uint8_t* bytes) __attribute__((target("avx2"))) {
      return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
    };
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wanted + i),
                        wanted16<P>(widened(r), widened(g), widened(b), offset));
  }
}

}  // namespace

// Any plane other than 0, 1 or 2 leaves wanted untouched.
__attribute__((target("avx2"))) void wanted_row(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                                                const GridOffsets& offsets, int plane, std::int16_t* wanted) {
  if (plane == 0) wanted_values<0>(r, g, b, offsets, wanted);
  if (plane == 1) wanted_values<1>(r, g, b, offsets, wanted);
  if (plane == 2) wanted_values<2>(r, g, b, offsets, wanted);
}

}  // namespace rankpic::kernels::avx2

#endif
