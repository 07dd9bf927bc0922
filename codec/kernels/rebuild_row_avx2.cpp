// rebuild_row on 32 samples a step: the doubling steps of rebuild_row_sse2.cpp
// run in both halves of the register at once, then the lower half takes the
// carry from the left and hands its last sample on to the upper half.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_AVX2

#include <immintrin.h>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::avx2 {

__attribute__((target("avx2"))) void rebuild_row(std::uint8_t* row, const std::uint8_t* above,
                                                 const std::uint8_t* packed) {
  const __m256i residual_mask = _mm256_set1_epi8(char(kResidualMask));
  const __m256i upper_flag = _mm256_set1_epi8(kPackedUpperFlag);
  const __m256i lane15 = _mm256_set1_epi8(15);
  __m256i carry = _mm256_set1_epi8(char(above[kPictureWidth - 1]));
  for (int i = 0; i < kPictureWidth; i += 32) {
    const __m256i code = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + i));
    const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + i));
    __m256i restart = _mm256_cmpeq_epi8(_mm256_and_si256(code, upper_flag), upper_flag);
    __m256i sum =
        _mm256_add_epi8(_mm256_and_si256(_mm256_slli_epi16(code, 3), residual_mask), _mm256_and_si256(restart, upper));
    sum = _mm256_add_epi8(sum, _mm256_andnot_si256(restart, _mm256_slli_si256(sum, 1)));
    restart = _mm256_or_si256(restart, _mm256_slli_si256(restart, 1));
    sum = _mm256_add_epi8(sum, _mm256_andnot_si256(restart, _mm256_slli_si256(sum, 2)));
    restart = _mm256_or_si256(restart, _mm256_slli_si256(restart, 2));
    sum = _mm256_add_epi8(sum, _mm256_andnot_si256(restart, _mm256_slli_si256(sum, 4)));
    restart = _mm256_or_si256(restart, _mm256_slli_si256(restart, 4));
    sum = _mm256_add_epi8(sum, _mm256_andnot_si256(restart, _mm256_slli_si256(sum, 8)));
    restart = _mm256_or_si256(restart, _mm256_slli_si256(restart, 8));
    // Lower half from the carry; its last lane, in every lane, for the upper half.
    const __m256i with_carry = _mm256_add_epi8(sum, _mm256_andnot_si256(restart, carry));
    const __m256i lower_last = _mm256_shuffle_epi8(_mm256_permute2x128_si256(with_carry, with_carry, 0x00), lane15);
    const __m256i with_lower = _mm256_add_epi8(sum, _mm256_andnot_si256(restart, lower_last));
    const __m256i rebuilt = _mm256_blend_epi32(with_carry, with_lower, 0xF0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), rebuilt);
    carry = _mm256_shuffle_epi8(_mm256_permute2x128_si256(rebuilt, rebuilt, 0x11), lane15);
  }
}

}  // namespace rankpic::kernels::avx2

#endif
