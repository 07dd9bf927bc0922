#include "codec/plane_encoder.h"

#include <cstdlib>

#if RANKPIC_X86_KERNELS
#include <immintrin.h>
#endif

namespace rankpic {

namespace {

// The grid value at or below `sample` on the grid of `first`, or the one above
// where there is none below: the rebuilt sample, whichever neighbour predicts.
inline int rebuilt_sample(int sample, int first) {
  const int below = sample - ((sample - first) & 7);
  return below < 0 ? below + 8 : below;
}

inline std::uint8_t packed_symbol(int rebuilt, int predictor, int from_upper) {
  return std::uint8_t((((rebuilt - predictor) & kResidualMask) >> 3) | (from_upper * kPackedUpperFlag));
}

// Row 0 predicts from the left only; sample 0 is sent as it is.
void find_first_row(std::uint8_t* s, std::uint8_t* packed) {
  const int first = s[0];
  packed[0] = s[0];
  int left = first;
  for (int i = 1; i < kImageWidth; ++i) {
    const int rebuilt = rebuilt_sample(s[i], first);
    packed[i] = packed_symbol(rebuilt, left, 0);
    s[i] = std::uint8_t(rebuilt);
    left = rebuilt;
  }
}

// One row after the first, sample by sample. The choice is made on the input
// sample, which the decoder never sees; it learns the choice from the symbol.
// A tie goes to the upper neighbour.
// The left neighbour is carried in a register: read back from the row, it
// would wait for the store just made, sample after sample.
void find_row_scalar(std::uint8_t* s, int first, std::uint8_t* packed) {
  int left = s[-1];
  for (int i = 0; i < kImageWidth; ++i) {
    const int sample = s[i], upper = s[i - kImageWidth];
    const int rebuilt = rebuilt_sample(sample, first);
    const int from_upper = int(std::abs(sample - left) >= std::abs(sample - upper));
    // The neighbour picked with a mask: a branch on the choice would follow no pattern.
    packed[i] = packed_symbol(rebuilt, left ^ ((left ^ upper) & -from_upper), from_upper);
    s[i] = std::uint8_t(rebuilt);
    left = rebuilt;
  }
}

#if RANKPIC_X86_KERNELS

// The same on 16 samples a step, in bytes: the rebuilt value from the input
// alone, the left neighbour by shifting the rebuilt values one lane (the lane
// before the first coming from the step before), the choice by comparing
// distances, |a - b| as the larger of the two saturated differences.
__attribute__((target("sse2"))) void find_row_sse2(std::uint8_t* s, int first, std::uint8_t* packed) {
  const __m128i grid = _mm_set1_epi8(char(first));
  const __m128i seven = _mm_set1_epi8(7), eight = _mm_set1_epi8(8), zero = _mm_setzero_si128();
  const __m128i residual_mask = _mm_set1_epi8(char(kResidualMask)), low5 = _mm_set1_epi8(0x1F);
  const __m128i upper_flag = _mm_set1_epi8(kPackedUpperFlag);
  __m128i before = _mm_slli_si128(_mm_cvtsi32_si128(s[-1]), 15);  // lane 15: the rebuilt sample before the row
  for (int i = 0; i < kImageWidth; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - kImageWidth));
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
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i), rebuilt);
  }
}

// 32 samples a step. The one-lane shift crosses the middle of the register:
// alignr over the pair (upper half of the step before, lower half of this one).
__attribute__((target("avx2"))) void find_row_avx2(std::uint8_t* s, int first, std::uint8_t* packed) {
  const __m256i grid = _mm256_set1_epi8(char(first));
  const __m256i seven = _mm256_set1_epi8(7), eight = _mm256_set1_epi8(8), zero = _mm256_setzero_si256();
  const __m256i residual_mask = _mm256_set1_epi8(char(kResidualMask)), low5 = _mm256_set1_epi8(0x1F);
  const __m256i upper_flag = _mm256_set1_epi8(kPackedUpperFlag);
  __m256i before = _mm256_set1_epi8(char(s[-1]));
  static_assert(kImageWidth % 32 == 0);
  for (int i = 0; i < kImageWidth; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - kImageWidth));
    const __m256i below_by = _mm256_and_si256(_mm256_sub_epi8(x, grid), seven);
    const __m256i wraps = _mm256_cmpeq_epi8(_mm256_subs_epu8(below_by, x), zero);
    const __m256i rebuilt = _mm256_add_epi8(_mm256_sub_epi8(x, below_by), _mm256_andnot_si256(wraps, eight));
    const __m256i left = _mm256_alignr_epi8(rebuilt, _mm256_permute2x128_si256(before, rebuilt, 0x21), 15);
    before = rebuilt;
    const __m256i to_left = _mm256_or_si256(_mm256_subs_epu8(x, left), _mm256_subs_epu8(left, x));
    const __m256i to_upper = _mm256_or_si256(_mm256_subs_epu8(x, upper), _mm256_subs_epu8(upper, x));
    const __m256i from_upper = _mm256_cmpeq_epi8(_mm256_min_epu8(to_left, to_upper), to_upper);
    const __m256i predictor = _mm256_blendv_epi8(left, upper, from_upper);
    const __m256i q = _mm256_and_si256(_mm256_sub_epi8(rebuilt, predictor), residual_mask);
    const __m256i code =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(q, 3), low5), _mm256_and_si256(from_upper, upper_flag));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + i), code);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i), rebuilt);
  }
}

#endif

}  // namespace

void find_symbols(std::uint8_t* plane, int first_row, std::uint8_t* packed, Kernels kernels) {
  int row = first_row;
  if (row == 0) {
    find_first_row(plane, packed);
    ++row;
  }
  const int first = plane[0];
  for (; row < first_row + kBandRows; ++row) {
    std::uint8_t* const s = plane + row * kImageWidth;
    std::uint8_t* const out = packed + (row - first_row) * kImageWidth;
    switch (kernels) {
#if RANKPIC_X86_KERNELS
      case Kernels::avx2:
        find_row_avx2(s, first, out);
        break;
      case Kernels::sse2:
        find_row_sse2(s, first, out);
        break;
#endif
      default:
        find_row_scalar(s, first, out);
    }
  }
}

void encode_plane(std::uint8_t* plane, RankModel& shared_model, BitWriter& shared_writer, Kernels kernels) {
  RankModel model = shared_model;
  BitWriter writer = shared_writer;
  std::uint8_t packed[kPackedBandBytes]{};
  for (int row = 0; row < kImageHeight; row += kBandRows) {
    find_symbols(plane, row, packed, kernels);
    write_symbols(packed, row, model, writer);
  }
  shared_model = model;
  shared_writer = writer;
}

}  // namespace rankpic
