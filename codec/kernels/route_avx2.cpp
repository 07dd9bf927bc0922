// route_row on 32 samples a step, as route_sse2.cpp works 16.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_AVX2

#include <immintrin.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::avx2 {

// For each sample, picks the packed symbol of the left or the upper predictor by the leading
// symbols' ranks; it reads one byte before row and the whole row above it, so both must be
// readable.
__attribute__((target("avx2"))) void route_row(const std::uint8_t* row, const LeadingSymbols& leading,
                                               std::uint8_t* packed) {
  const __m256i mask = _mm256_set1_epi8(char(kResidualMask)), upper_flag = _mm256_set1_epi8(kPackedUpperFlag);
  __m256i leader[kLeadingRanks];
  for (int k = 0; k < kLeadingRanks; ++k) leader[k] = _mm256_set1_epi8(char(leading.packed[std::size_t(k)]));
  static_assert(kPictureWidth % 32 == 0);
  for (int i = 0; i < kPictureWidth; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i - 1));
    const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i - kPictureWidth));
    // The difference is masked to its five high bits before the 16-bit shift by 3, so no bit
    // crosses into the next byte; each byte then holds a 5-bit residual symbol, and the upper one
    // also carries kPackedUpperFlag.
    const __m256i via_left = _mm256_srli_epi16(_mm256_and_si256(_mm256_sub_epi8(x, left), mask), 3);
    const __m256i via_upper =
        _mm256_or_si256(_mm256_srli_epi16(_mm256_and_si256(_mm256_sub_epi8(x, upper), mask), 3), upper_flag);
    __m256i upper_seen = _mm256_setzero_si256(), left_first = _mm256_setzero_si256();
    // left_first is updated before upper_seen at each rank, so where both match at the same rank
    // left wins; where neither matches any leader, the upper symbol is kept.
    for (int k = 0; k < kLeadingRanks; ++k) {
      left_first = _mm256_or_si256(left_first, _mm256_andnot_si256(upper_seen, _mm256_cmpeq_epi8(via_left, leader[k])));
      upper_seen = _mm256_or_si256(upper_seen, _mm256_cmpeq_epi8(via_upper, leader[k]));
    }
    // blendv takes via_left in bytes whose mask is all ones.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + i), _mm256_blendv_epi8(via_upper, via_left, left_first));
  }
}

}  // namespace rankpic::kernels::avx2

#endif
