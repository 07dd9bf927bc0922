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

// ---- Reading ranks -------------------------------------------------------

// The reader positioned at bit `bit` of the input, as if it had read up to
// there.
BitReader reader_at(const BitReader& like, std::size_t bit) {
  BitReader reader = bit_reader(like.input, like.size);
  reader.position = bit >> 3;
  refill_bits(reader);
  skip_bits(reader, int(bit & 7));
  return reader;
}

// The 64 bits from bit `bit` on (an even position), zeros past the end.
inline std::uint64_t bits_at(const std::uint8_t* input, std::size_t size, std::size_t bit) {
  return load_big_endian64_zero_past(input, bit >> 3, size) << (bit & 7);
}

// One rank code and, for an escape, its literal, read and checked exactly as
// decode_symbol does, against a list of `known` symbols whose values (symbol
// >> 3) are the bits of `listed`.
inline Status read_rank(BitReader& reader, int known, std::uint64_t listed, int& rank, int& literal) {
  if (reader.ready_count < kLongestRankCodeBits) refill_bits(reader);
  RankStep step = kRankSteps[reader.ready >> 56];
  rank = step.rank;
  if (step.rank == kFourGroups) {
    if (Status status = read_long_rank(reader, step, rank); status != Status::ok) return status;
  }
  skip_bits(reader, step.bits);
  if (rank >= known) {
    if (rank > known) return stream_error(reader, Status::rank_past_list);
    literal = int(get_bits(reader, kLiteralBits));
    if ((listed >> literal) & 1) return stream_error(reader, Status::escape_of_listed_symbol);
  }
  return Status::ok;
}

// The list as the parse sees it: its length and which symbols are in it.
struct ParsedList {
  int known;
  std::uint64_t listed;
};

// Reads codes one at a time from bit `bit`, where one starts, into ranks[k],
// ranks[k + 1], ...: until the first code boundary at or past `stop_bit`, or
// the band's last sample. Leaves `bit` and `k` after the last code read.
Status parse_codes(const BitReader& like, std::size_t& bit, int& k, std::size_t stop_bit, std::uint8_t* ranks,
                   ParsedList& list, BandEscapes& escapes) {
  BitReader reader = reader_at(like, bit);
  while (k < kBandSamples && bits_read(reader) < stop_bit) {
    int rank = 0, literal = 0;
    if (Status status = read_rank(reader, list.known, list.listed, rank, literal); status != Status::ok) {
      return status;
    }
    if (rank == list.known) {
      escapes.literal[escapes.count] = std::uint8_t(literal);
      escapes.sample[escapes.count++] = std::int16_t(k);
      list.listed |= std::uint64_t{1} << literal;
      ++list.known;
    }
    ranks[k++] = std::uint8_t(rank);
  }
  bit = bits_read(reader);
  return Status::ok;
}

// A chunk: the bytes of one 64-bit load, whose codes all lie in the band as
// long as it starts kChunkCodes or more samples before the band's end.
constexpr int kChunkBytes = 7;
constexpr int kChunkCodes = 4 * kChunkBytes;
// The most continue groups a valid code has; with these pending, a chunk's
// ranks stay below 256: 3 * (21 + 4 * 7) + 11.
constexpr std::uint32_t kMaxPending3 = 3 * kMaxContinueGroups;
static_assert(kMaxPending3 + 3 * 4 * kChunkBytes + 11 < 256);

// Checks four ranks at once, one a byte, against the list length: past()
// is nonzero if one of them is `known` or more. A byte past the codes of a
// stream byte is 0; one of a byte in which no code ends holds the continue
// groups pending, less than the rank the code will have, and so fails only
// where that code will.
struct RankLimit {
  std::uint32_t add;
  explicit RankLimit(int known) : add(0x0101'0101u * std::uint32_t(128 - known)) {}
  // Bit 7 of a byte set where the byte is 128 or more, or its low seven bits
  // plus 128 - known reach 128; no sum carries into the next byte.
  std::uint32_t past(std::uint32_t four) const { return (four | ((four & 0x7F7F'7F7Fu) + add)) & 0x8080'8080u; }
};

Status parse_band(const RankModel& model, BitReader& reader, int k, std::uint8_t* ranks, BandEscapes& escapes) {
  const std::uint8_t* const input = reader.input;
  const std::size_t size = reader.size;
  ParsedList list{model.known_symbols, 0};
  for (int r = 0; r < model.known_symbols; ++r)
    list.listed |= std::uint64_t{1} << (model.symbol_at[std::size_t(r)] >> 3);
  escapes.count = 0;
  std::size_t bit = bits_read(reader);  // the next byte's first bit
  std::uint32_t pending3 = 0;           // 3 x the continue groups just before `bit`
  while (k <= kBandSamples - kChunkCodes) {
    const std::uint64_t word = bits_at(input, size, bit);
    const int chunk_first = k;
    const std::uint32_t pending3_before = pending3;
    const RankLimit limit(list.known);
    std::uint32_t past = 0;
    std::uint8_t* out = ranks + k;
    for (int b = 0; b < kChunkBytes; ++b) {
      const RankByte& entry = kRankBytes[(word >> (56 - 8 * b)) & 0xFF];
      const std::uint32_t both = entry.ranks + pending3;
      std::memcpy(out, &both, 4);
      past |= limit.past(both);
      out += entry.count;
      pending3 = (pending3 & entry.keep) + entry.pending3;
    }
    k = int(out - ranks);
    if (past == 0 && pending3 <= kMaxPending3) [[likely]] {
      bit += 8 * kChunkBytes;
      continue;
    }
    // Again, code by code, from where the chunk's first code starts.
    const std::size_t chunk_end = bit + 8 * kChunkBytes;
    bit -= 2 * (pending3_before / 3);
    k = chunk_first;
    if (Status status = parse_codes(reader, bit, k, chunk_end, ranks, list, escapes); status != Status::ok) {
      return status;
    }
    pending3 = 0;
  }
  // The last few codes a byte at a time, to stop right after the band's last
  // one; checked and, where need be, read again like a chunk.
  const int tail_first = k;
  const std::size_t tail_bit = bit;
  const std::uint32_t tail_pending3 = pending3;
  const RankLimit limit(list.known);
  bool tail_valid = true;
  // A chunk ends the band only with four codes in each of its bytes, the last
  // ending in the last group: then nothing is pending and `bit` is exact.
  while (k < kBandSamples) {
    const RankByte& entry = kRankBytes[bits_at(input, size, bit) >> 56];
    std::uint32_t both = entry.ranks + pending3;
    std::memcpy(ranks + k, &both, 4);
    if (k + entry.count >= kBandSamples) {
      // Only the codes up to the band's last count.
      const int taken = kBandSamples - k;
      if (taken < 4) both &= (std::uint32_t{1} << (8 * taken)) - 1;
      tail_valid &= limit.past(both) == 0;
      bit += std::size_t(2 * (((entry.ends >> (2 * (taken - 1))) & 3) + 1));
      k = kBandSamples;
      break;
    }
    tail_valid &= limit.past(both) == 0;
    k += entry.count;
    bit += 8;
    pending3 = (pending3 & entry.keep) + entry.pending3;
    if (pending3 > kMaxPending3) {
      tail_valid = false;
      break;
    }
  }
  if (!tail_valid) {
    bit = tail_bit - 2 * (tail_pending3 / 3);
    k = tail_first;
    if (Status status = parse_codes(reader, bit, k, ~std::size_t{0}, ranks, list, escapes); status != Status::ok) {
      return status;
    }
  }
  reader = reader_at(reader, bit);
  return Status::ok;
}

// Bit j set where ranks[j] is not 0, for j in 0..63.
template <bool kSse2>
inline std::uint64_t nonzero_ranks(const std::uint8_t* ranks) {
#if RANKPIC_X86_KERNELS
  if constexpr (kSse2) {
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t zeros = 0;
    for (int j = 0; j < 4; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ranks + 16 * j));
      zeros |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << (16 * j);
    }
    return ~zeros;
  }
#endif
  std::uint64_t nonzero = 0;
  for (int j = 0; j < 64; ++j) nonzero |= std::uint64_t(ranks[j] != 0) << j;
  return nonzero;
}

// The list as the model pass works on it, with the count at rank 0 kept apart:
// at a nonzero rank at sample j of a block it is top_base + j, since every
// sample since the last nonzero rank was rank 0. It is stored before each
// bump, so that the count ahead of rank 1 is a load like any other and not a
// branch on the rank.
struct TakeState {
  RankModel& model;
  std::int32_t* count_at;
  std::int32_t top_base;
  int known;
  const std::uint8_t* literal;  // the next escape's
};

// The nonzero ranks of a block of 64; with kEscapes, some may be escapes.
template <bool kEscapes>
inline void take_nonzero(TakeState& state, std::uint64_t nonzero, const std::uint8_t* block_ranks, std::uint8_t* out) {
  RankModel& model = state.model;
  std::int32_t* const count_at = state.count_at;
  for (; nonzero != 0; nonzero &= nonzero - 1) {
    const int j = std::countr_zero(nonzero);
    const std::ptrdiff_t rank = block_ranks[j];
    if (kEscapes && rank == state.known) {
      model_add_symbol(model, int(*state.literal++) << 3);
      ++state.known;
    }
    const std::int32_t symbol = model.symbol_at[std::size_t(rank)];
    out[j] = std::uint8_t(symbol >> 3);
    count_at[0] = state.top_base + j;
    const std::int32_t count = ++count_at[rank];
    --state.top_base;
    if (count_at[rank - 1] < count) [[unlikely]] {
      // It moves ahead, maybe to rank 0: then the rest of the block is its.
      --count_at[rank];
      model_bump_rank(model, rank);
      state.top_base = count_at[0] - j - 1;
      if (model.symbol_at[0] == symbol) std::memset(out + j + 1, int(symbol >> 3), std::size_t(63 - j));
    }
  }
}

template <bool kSse2>
void take_band(RankModel& model, const std::uint8_t* ranks, int first, const BandEscapes& escapes,
               std::uint8_t* packed) {
  TakeState state{model, model_counts_by_rank(model), 0, model.known_symbols, escapes.literal};
  state.top_base = state.count_at[0];
  int escape = 0;
  int next_escape = escapes.count > 0 ? escapes.sample[0] : kBandSamples;
  for (int block = first; block < kBandSamples; block += 64, state.top_base += 64) {
    std::uint8_t* const out = packed + block;
    const std::uint64_t top = std::uint64_t(model.symbol_at[0] >> 3) * kEveryByte;
    for (int j = 0; j < 64; j += 8) std::memcpy(out + j, &top, 8);
    const std::uint64_t nonzero = nonzero_ranks<kSse2>(ranks + block);
    if (next_escape < block + 64) [[unlikely]] {
      take_nonzero<true>(state, nonzero, ranks + block, out);
      while (escape < escapes.count && escapes.sample[escape] < block + 64) ++escape;
      next_escape = escape < escapes.count ? escapes.sample[escape] : kBandSamples;
    } else {
      take_nonzero<false>(state, nonzero, ranks + block, out);
    }
  }
  state.count_at[0] = state.top_base;  // past the last block: the count after the band
}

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

Status parse_band_ranks(const RankModel& model, BitReader& reader, int first, std::uint8_t* ranks,
                        BandEscapes& escapes) {
  return parse_band(model, reader, first, ranks, escapes);
}

void take_band_ranks(RankModel& model, const std::uint8_t* ranks, int first, const BandEscapes& escapes,
                     std::uint8_t* packed, Kernels kernels) {
  if (kernels == Kernels::scalar) {
    take_band<false>(model, ranks, first, escapes, packed);
  } else {
    take_band<true>(model, ranks, first, escapes, packed);
  }
}

Status read_symbols(int first_row, RankModel& model, BitReader& reader, std::uint8_t* packed, Kernels kernels) {
  int first = 0;
  if (first_row == 0) {
    // The first row one symbol at a time: no row above, and errors found in
    // the order decode_symbol finds them.
    packed[0] = std::uint8_t(get_bits(reader, 8));
    int symbol = 0;
    for (int i = 1; i < kImageWidth; ++i) {
      if (Status status = decode_symbol(model, reader, symbol); status != Status::ok) return status;
      if (symbol & kUpperFlag) return read_past_end(reader) ? Status::stream_ends_early : Status::upper_in_first_row;
      packed[i] = std::uint8_t(symbol >> 3);
    }
    first = kImageWidth;
  } else if (read_past_end(reader)) {
    return Status::stream_ends_early;
  }
  alignas(64) std::uint8_t ranks[kRankBandBytes];
  BandEscapes escapes;
  if (Status status = parse_band_ranks(model, reader, first, ranks, escapes); status != Status::ok) {
    return status;
  }
  take_band_ranks(model, ranks, first, escapes, packed, kernels);
  return Status::ok;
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
