// find_row on 16 samples a step, in bytes: the rebuilt value from the input
// alone, the left neighbour by shifting the rebuilt values one lane (the lane
// before the first coming from the step before), the choice by comparing
// distances, |a - b| as the larger of the two saturated differences.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_SSE2

#include <emmintrin.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::sse2 {

void find_row(std::uint8_t* row, const std::uint8_t* above, int first, std::uint8_t* packed) {
  const __m128i grid = _mm_set1_epi8(char(first));
  const __m128i seven = _mm_set1_epi8(7), eight = _mm_set1_epi8(8), zero = _mm_setzero_si128();
  const __m128i residual_mask = _mm_set1_epi8(char(kResidualMask)), low5 = _mm_set1_epi8(0x1F);
  const __m128i upper_flag = _mm_set1_epi8(kPackedUpperFlag);
  // Lane 15: the rebuilt sample before the row.
  __m128i before = _mm_slli_si128(_mm_cvtsi32_si128(above[kPictureWidth - 1]), 15);
  static_assert(kPictureWidth % 16 == 0);
  for (int i = 0; i < kPictureWidth; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    const __m128i below_by = _mm_and_si128(_mm_sub_epi8(x, grid), seven);
    const __m128i wraps = _mm_cmpeq_epi8(_mm_subs_epu8(below_by, x), zero);  // all ones where it does NOT wrap
    const __m128i rebuilt = _mm_add_epi8(_mm_sub_epi8(x, below_by), _mm_andnot_si128(wraps, eight));
    const __m128i left = _mm_or_si128(_mm_slli_si128(rebuilt, 1), _mm_srli_si128(before, 15));
    before = rebuilt;
    const __m128i to_left = _mm_or_si128(_mm_subs_epu8(x, left), _mm_subs_epu8(left, x));
    const __m128i to_upper = _mm_or_si128(_mm_subs_epu8(x, upper), _mm_subs_epu8(upper, x));
    const __m128i from_upper = _mm_cmpeq_epi8(_mm_min_epu8(to_left, to_upper), to_upper);
    const __m128i predictor = _mm_or_si128(_mm_and_si128(from_upper, upper), _mm_andnot_si128(from_upper, left));
    const __m128i q = _mm_and_si128(_mm_sub_epi8(rebuilt, predictor), residual_mask);
    const __m128i code = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(q, 3), low5), _mm_and_si128(from_upper, upper_flag));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + i), code);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), rebuilt);
  }
}

}  // namespace rankpic::kernels::sse2

#endif
