// route_row on 16 samples a step. The values are fixed, so the left neighbours
// are a load one byte back. The leaders are tried in rank order: the left
// symbol wins where it matches one before the upper symbol has matched any.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_SSE2

#include <emmintrin.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::sse2 {

void route_row(const std::uint8_t* row, const LeadingSymbols& leading, std::uint8_t* packed) {
  const __m128i mask = _mm_set1_epi8(char(kResidualMask)), upper_flag = _mm_set1_epi8(kPackedUpperFlag);
  __m128i leader[kLeadingRanks];
  for (int k = 0; k < kLeadingRanks; ++k) leader[k] = _mm_set1_epi8(char(leading.packed[std::size_t(k)]));
  static_assert(kPictureWidth % 16 == 0);
  for (int i = 0; i < kPictureWidth; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - 1));
    const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - kPictureWidth));
    // Masked to the five high bits first, so the 16-bit shift moves nothing
    // from one byte into the next.
    const __m128i via_left = _mm_srli_epi16(_mm_and_si128(_mm_sub_epi8(x, left), mask), 3);
    const __m128i via_upper = _mm_or_si128(_mm_srli_epi16(_mm_and_si128(_mm_sub_epi8(x, upper), mask), 3), upper_flag);
    __m128i upper_seen = _mm_setzero_si128(), left_first = _mm_setzero_si128();
    for (int k = 0; k < kLeadingRanks; ++k) {
      left_first = _mm_or_si128(left_first, _mm_andnot_si128(upper_seen, _mm_cmpeq_epi8(via_left, leader[k])));
      upper_seen = _mm_or_si128(upper_seen, _mm_cmpeq_epi8(via_upper, leader[k]));
    }
    const __m128i code = _mm_or_si128(_mm_and_si128(left_first, via_left), _mm_andnot_si128(left_first, via_upper));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + i), code);
  }
}

}  // namespace rankpic::kernels::sse2

#endif
