// find_row on 32 samples a step, as find_row_sse2.cpp works 16. The one-lane
// shift crosses the middle of the register: alignr over the pair (upper half
// of the step before, lower half of this one).
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_AVX2

#include <immintrin.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::avx2 {

__attribute__((target("avx2"))) void find_row(std::uint8_t* row, const std::uint8_t* above, int first,
                                              std::uint8_t* packed) {
  const __m256i grid = _mm256_set1_epi8(char(first));
  const __m256i seven = _mm256_set1_epi8(7), eight = _mm256_set1_epi8(8), zero = _mm256_setzero_si256();
  const __m256i residual_mask = _mm256_set1_epi8(char(kResidualMask)), low5 = _mm256_set1_epi8(0x1F);
  const __m256i upper_flag = _mm256_set1_epi8(kPackedUpperFlag);
  // Broadcast so that byte 31, the only byte the shift reads, holds the row above's last sample:
  // the left neighbour of the row's first.
  __m256i before = _mm256_set1_epi8(char(above[kPictureWidth - 1]));
  static_assert(kPictureWidth % 32 == 0);
  for (int i = 0; i < kPictureWidth; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + i));
    const __m256i below_by = _mm256_and_si256(_mm256_sub_epi8(x, grid), seven);
    // All ones where below_by <= x, so stepping down stays at 0 or above; x = 2, first = 5 gives
    // below_by 5, no mask, so rebuilt is 2 - 5 + 8 = 5.
    const __m256i wraps = _mm256_cmpeq_epi8(_mm256_subs_epu8(below_by, x), zero);
    const __m256i rebuilt = _mm256_add_epi8(_mm256_sub_epi8(x, below_by), _mm256_andnot_si256(wraps, eight));
    // The permute pairs before's upper half with rebuilt's lower one; alignr by 15 in each 128-bit
    // lane then yields left[k] = rebuilt[k - 1], with left[0] = before[31].
    const __m256i left = _mm256_alignr_epi8(rebuilt, _mm256_permute2x128_si256(before, rebuilt, 0x21), 15);
    before = rebuilt;
    const __m256i to_left = _mm256_or_si256(_mm256_subs_epu8(x, left), _mm256_subs_epu8(left, x));
    const __m256i to_upper = _mm256_or_si256(_mm256_subs_epu8(x, upper), _mm256_subs_epu8(upper, x));
    // A tie picks upper, as the plain loop does.
    const __m256i from_upper = _mm256_cmpeq_epi8(_mm256_min_epu8(to_left, to_upper), to_upper);
    const __m256i predictor = _mm256_blendv_epi8(left, upper, from_upper);
    const __m256i q = _mm256_and_si256(_mm256_sub_epi8(rebuilt, predictor), residual_mask);
    const __m256i code =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(q, 3), low5), _mm256_and_si256(from_upper, upper_flag));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + i), code);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), rebuilt);
  }
}

}  // namespace rankpic::kernels::avx2

#endif
