#include "codec/plane_decoder.h"

#if RANKPIC_X86_KERNELS
#include <immintrin.h>
#endif

namespace rankpic {

namespace {

inline int residual_of(int packed) { return (packed << 3) & kResidualMask; }

void rebuild_first_row(std::uint8_t* s, const std::uint8_t* packed) {
  int left = s[0] = packed[0];
  for (int i = 1; i < kImageWidth; ++i) {
    left = (left + residual_of(packed[i])) & 0xFF;
    s[i] = std::uint8_t(left);
  }
}

// The neighbour is picked with a mask, not a branch, as in the encoder.
void rebuild_row_scalar(std::uint8_t* s, const std::uint8_t* packed) {
  int left = s[-1];
  for (int i = 0; i < kImageWidth; ++i) {
    const int from_upper = -int((packed[i] & kPackedUpperFlag) != 0);
    left = ((left ^ ((left ^ s[i - kImageWidth]) & from_upper)) + residual_of(packed[i])) & 0xFF;
    s[i] = std::uint8_t(left);
  }
}

#if RANKPIC_X86_KERNELS

// A row is a running sum modulo 256 of the residuals that restarts from the
// sample above at every upper-neighbour symbol. Per step of 16 samples: each
// lane starts as its residual, plus the sample above where it restarts; then
// in four doubling steps each lane adds the lane k before it unless a restart
// lies between them (the restart marks spread the same way); last, the lanes
// with no restart before them add the sample left of the step.
__attribute__((target("sse2"))) void rebuild_row_sse2(std::uint8_t* s, const std::uint8_t* packed) {
  const __m128i residual_mask = _mm_set1_epi8(char(kResidualMask)), upper_flag = _mm_set1_epi8(kPackedUpperFlag);
  // The sample left of the step, in every lane.
  __m128i carry = _mm_set1_epi8(char(s[-1]));
  for (int i = 0; i < kImageWidth; i += 16) {
    const __m128i code = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + i));
    const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - kImageWidth));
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
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i), sum);
    // Lane 15 to every lane.
    const __m128i last = _mm_srli_si128(sum, 15);
    carry = _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_unpacklo_epi8(last, last), 0), 0);
  }
}

// 32 samples a step: the doubling steps run in both halves of the register at
// once, then the lower half takes the carry from the left and hands its last
// sample on to the upper half.
__attribute__((target("avx2"))) void rebuild_row_avx2(std::uint8_t* s, const std::uint8_t* packed) {
  const __m256i residual_mask = _mm256_set1_epi8(char(kResidualMask));
  const __m256i upper_flag = _mm256_set1_epi8(kPackedUpperFlag);
  const __m256i lane15 = _mm256_set1_epi8(15);
  __m256i carry = _mm256_set1_epi8(char(s[-1]));
  for (int i = 0; i < kImageWidth; i += 32) {
    const __m256i code = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + i));
    const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - kImageWidth));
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
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i), rebuilt);
    carry = _mm256_shuffle_epi8(_mm256_permute2x128_si256(rebuilt, rebuilt, 0x11), lane15);
  }
}

#endif

}  // namespace

void rebuild_rows(std::uint8_t* plane, int first_row, const std::uint8_t* packed, Kernels kernels) {
  int row = first_row;
  if (row == 0) {
    rebuild_first_row(plane, packed);
    ++row;
  }
  for (; row < first_row + kBandRows; ++row) {
    std::uint8_t* const s = plane + row * kImageWidth;
    const std::uint8_t* const in = packed + (row - first_row) * kImageWidth;
    switch (kernels) {
#if RANKPIC_X86_KERNELS
      case Kernels::avx2:
        rebuild_row_avx2(s, in);
        break;
      case Kernels::sse2:
        rebuild_row_sse2(s, in);
        break;
#endif
      default:
        rebuild_row_scalar(s, in);
    }
  }
}

Status decode_plane(std::uint8_t* plane, RankModel& shared_model, BitReader& shared_reader, Kernels kernels) {
  // Local copies whose addresses never escape, for the reason given at write_symbols.
  RankModel model = shared_model;
  BitReader reader = shared_reader;
  std::uint8_t packed[kPackedBandBytes];
  Status status = Status::ok;
  for (int row = 0; row < kImageHeight && status == Status::ok; row += kBandRows) {
    status = read_symbols(row, model, reader, packed);
    if (status == Status::ok) rebuild_rows(plane, row, packed, kernels);
  }
  shared_model = model;
  shared_reader = reader;
  return status;
}

}  // namespace rankpic
