// rebuild_row on 16 samples a step. A row is a running sum modulo 256 of the
// residuals that restarts from the sample above at every upper-neighbour
// symbol. Per step: each lane starts as its residual, plus the sample above
// where it restarts; then in four doubling steps each lane adds the lane k
// before it unless a restart lies between them (the restart marks spread the
// same way); last, the lanes with no restart before them add the sample left
// of the step.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_SSE2

#include <emmintrin.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::sse2 {

void rebuild_row(std::uint8_t* row, const std::uint8_t* above, const std::uint8_t* packed) {
  const __m128i residual_mask = _mm_set1_epi8(char(kResidualMask)), upper_flag = _mm_set1_epi8(kPackedUpperFlag);
  // The sample left of the step, in every lane.
  __m128i carry = _mm_set1_epi8(char(above[kPictureWidth - 1]));
  for (int i = 0; i < kPictureWidth; i += 16) {
    const __m128i code = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + i));
    const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    __m128i restart = _mm_cmpeq_epi8(_mm_and_si128(code, upper_flag), upper_flag);
    __m128i sum = _mm_add_epi8(_mm_and_si128(_mm_slli_epi16(code, 3), residual_mask), _mm_and_si128(restart, upper));
    sum = _mm_add_epi8(sum, _mm_andnot_si128(restart, _mm_slli_si128(sum, 1)));
    restart = _mm_or_si128(restart, _mm_slli_si128(restart, 1));
    sum = _mm_add_epi8(sum, _mm_andnot_si128(restart, _mm_slli_si128(sum, 2)));
    restart = _mm_or_si128(restart, _mm_slli_si128(restart, 2));
    sum = _mm_add_epi8(sum, _mm_andnot_si128(restart, _mm_slli_si128(sum, 4)));
    restart = _mm_or_si128(restart, _mm_slli_si128(restart, 4));
    sum = _mm_add_epi8(sum, _mm_andnot_si128(restart, _mm_slli_si128(sum, 8)));
    restart = _mm_or_si128(restart, _mm_slli_si128(restart, 8));
    sum = _mm_add_epi8(sum, _mm_andnot_si128(restart, carry));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), sum);
    // Lane 15 to every lane.
    const __m128i last = _mm_srli_si128(sum, 15);
    carry = _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_unpacklo_epi8(last, last), 0), 0);
  }
}

}  // namespace rankpic::kernels::sse2

#endif
