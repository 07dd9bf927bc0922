// bytes_unequal with SSE2: a compare and a movemask a 16-byte step.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace rankpic::kernels::sse2 {

inline std::uint64_t bytes_unequal(const std::uint8_t* bytes, std::uint8_t value) {
  const __m128i pattern = _mm_set1_epi8(char(value));
  std::uint64_t equal = 0;
  for (int j = 0; j < 64; j += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j));
    equal |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, pattern)))) << j;
  }
  return ~equal;
}

}  // namespace rankpic::kernels::sse2
