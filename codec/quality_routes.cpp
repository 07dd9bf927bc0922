#include "codec/quality_routes.h"

#include "codec/plane_encoder.h"

#if RANKPIC_X86_KERNELS
#include <immintrin.h>
#endif

namespace rankpic {

namespace {

inline std::uint8_t packed_symbol(int value, int predictor) {
  return std::uint8_t(((value - predictor) & kResidualMask) >> 3);
}

// Row 0 predicts from the left only; sample 0 is sent as it is.
void choose_first_row(const std::uint8_t* s, std::uint8_t* packed) {
  packed[0] = s[0];
  for (int i = 1; i < kPictureWidth; ++i) packed[i] = packed_symbol(s[i], s[i - 1]);
}

// A row after the first, sample by sample, with the ranks looked up in a
// table of all 64 literals (kLeadingRanks for those behind the leaders).
void choose_row_scalar(const std::uint8_t* s, const std::array<std::uint8_t, kMaxSymbols>& rank, std::uint8_t* packed) {
  for (int i = 0; i < kPictureWidth; ++i) {
    const std::uint8_t via_left = packed_symbol(s[i], s[i - 1]);
    const std::uint8_t via_upper = packed_symbol(s[i], s[i - kPictureWidth]) | kPackedUpperFlag;
    packed[i] = rank[via_left] < rank[via_upper] ? via_left : via_upper;
  }
}

#if RANKPIC_X86_KERNELS

// The same on 16 samples a step. The values are fixed, so the left neighbours
// are a load one byte back. The leaders are tried in rank order: the left
// symbol wins where it matches one before the upper symbol has matched any.
__attribute__((target("sse2"))) void choose_row_sse2(const std::uint8_t* s, const LeadingSymbols& leading,
                                                     std::uint8_t* packed) {
  const __m128i mask = _mm_set1_epi8(char(kResidualMask)), upper_flag = _mm_set1_epi8(kPackedUpperFlag);
  __m128i leader[kLeadingRanks];
  for (int k = 0; k < kLeadingRanks; ++k) leader[k] = _mm_set1_epi8(char(leading.packed[std::size_t(k)]));
  for (int i = 0; i < kPictureWidth; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - 1));
    const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - kPictureWidth));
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

__attribute__((target("avx2"))) void choose_row_avx2(const std::uint8_t* s, const LeadingSymbols& leading,
                                                     std::uint8_t* packed) {
  const __m256i mask = _mm256_set1_epi8(char(kResidualMask)), upper_flag = _mm256_set1_epi8(kPackedUpperFlag);
  __m256i leader[kLeadingRanks];
  for (int k = 0; k < kLeadingRanks; ++k) leader[k] = _mm256_set1_epi8(char(leading.packed[std::size_t(k)]));
  for (int i = 0; i < kPictureWidth; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - 1));
    const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - kPictureWidth));
    const __m256i via_left = _mm256_srli_epi16(_mm256_and_si256(_mm256_sub_epi8(x, left), mask), 3);
    const __m256i via_upper =
        _mm256_or_si256(_mm256_srli_epi16(_mm256_and_si256(_mm256_sub_epi8(x, upper), mask), 3), upper_flag);
    __m256i upper_seen = _mm256_setzero_si256(), left_first = _mm256_setzero_si256();
    for (int k = 0; k < kLeadingRanks; ++k) {
      left_first = _mm256_or_si256(left_first, _mm256_andnot_si256(upper_seen, _mm256_cmpeq_epi8(via_left, leader[k])));
      upper_seen = _mm256_or_si256(upper_seen, _mm256_cmpeq_epi8(via_upper, leader[k]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + i), _mm256_blendv_epi8(via_upper, via_left, left_first));
  }
}

#endif

}  // namespace

LeadingSymbols leading_symbols(const SymbolList& model) {
  LeadingSymbols leading;
  for (int k = 0; k < kLeadingRanks; ++k) {
    leading.packed[std::size_t(k)] =
        k < model.length ? std::uint8_t(model.symbol_at[std::size_t(k)] >> 3) : kNoSymbol;
  }
  return leading;
}

void choose_routes(const std::uint8_t* plane, int first_row, const LeadingSymbols& leading, std::uint8_t* packed,
                   Kernels kernels) {
  int row = first_row;
  if (row == 0) {
    choose_first_row(plane, packed);
    ++row;
  }
  std::array<std::uint8_t, kMaxSymbols> rank;
  rank.fill(kLeadingRanks);
  for (int k = kLeadingRanks - 1; k >= 0; --k) {
    if (leading.packed[std::size_t(k)] != kNoSymbol) rank[leading.packed[std::size_t(k)]] = std::uint8_t(k);
  }
  for (; row < first_row + kBandRows; ++row) {
    const std::uint8_t* const s = plane + row * kPictureWidth;
    std::uint8_t* const out = packed + (row - first_row) * kPictureWidth;
    switch (kernels) {
#if RANKPIC_X86_KERNELS
      case Kernels::avx2:
        choose_row_avx2(s, leading, out);
        break;
      case Kernels::sse2:
        choose_row_sse2(s, leading, out);
        break;
#endif
      default:
        choose_row_scalar(s, rank, out);
    }
  }
}

}  // namespace rankpic
