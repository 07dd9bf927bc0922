#include "codec/plane_decoder.h"

#include <bit>
#include <cstring>

#include "codec/byte_order.h"
#include "codec/kernels/kernels.h"

namespace rankpic {

namespace {

void rebuild_first_row(std::uint8_t* s, const std::uint8_t* packed) {
  int left = s[0] = packed[0];
  for (int i = 1; i < kPictureWidth; ++i) {
    left = (left + ((packed[i] << 3) & kResidualMask)) & 0xFF;
    s[i] = std::uint8_t(left);
  }
}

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

Status parse_band(const SymbolList& model, BitReader& reader, int k, std::uint8_t* ranks, BandEscapes& escapes) {
  const std::uint8_t* const input = reader.input;
  const std::size_t size = reader.size;
  ParsedList list{model.length, 0};
  for (int r = 0; r < model.length; ++r) list.listed |= std::uint64_t{1} << (model.symbol_at[std::size_t(r)] >> 3);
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
      store_little_endian32(out, both);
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
    store_little_endian32(ranks + k, both);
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

// The list as the list pass works on it, with the count at rank 0 kept apart:
// at a nonzero rank at sample j of a block it is rank0_base + j, since every
// sample since the last nonzero rank was rank 0. It is stored before each
// bump, so that the count ahead of rank 1 is a load like any other and not a
// branch on the rank.
struct TakeState {
  SymbolList& model;
  std::int32_t* count_at;
  std::int32_t rank0_base;
  int known;
  const std::uint8_t* literal;  // the next escape's
};

// The nonzero ranks of a block of 64; with kEscapes, some may be escapes.
template <bool kEscapes>
inline void take_nonzero(TakeState& state, std::uint64_t nonzero, const std::uint8_t* block_ranks, std::uint8_t* out) {
  SymbolList& model = state.model;
  std::int32_t* const count_at = state.count_at;
  for (; nonzero != 0; nonzero &= nonzero - 1) {
    const int j = std::countr_zero(nonzero);
    const std::ptrdiff_t rank = block_ranks[j];
    if (kEscapes && rank == state.known) {
      list_add_symbol(model, int(*state.literal++) << 3);
      ++state.known;
    }
    const std::int32_t symbol = model.symbol_at[std::size_t(rank)];
    out[j] = std::uint8_t(symbol >> 3);
    count_at[0] = state.rank0_base + j;
    const std::int32_t count = ++count_at[rank];
    --state.rank0_base;
    if (count_at[rank - 1] < count) [[unlikely]] {
      // It moves ahead, maybe to rank 0: then the rest of the block is its.
      --count_at[rank];
      list_bump_rank(model, rank);
      state.rank0_base = count_at[0] - j - 1;
      if (model.symbol_at[0] == symbol) std::memset(out + j + 1, int(symbol >> 3), std::size_t(63 - j));
    }
  }
}

void take_band(SymbolList& model, const std::uint8_t* ranks, int first, const BandEscapes& escapes,
               std::uint8_t* packed) {
  TakeState state{model, list_counts_by_rank(model), 0, model.length, escapes.literal};
  state.rank0_base = state.count_at[0];
  int escape = 0;
  int next_escape = escapes.count > 0 ? escapes.sample[0] : kBandSamples;
  for (int block = first; block < kBandSamples; block += 64, state.rank0_base += 64) {
    std::uint8_t* const out = packed + block;
    const std::uint64_t rank0 = std::uint64_t(model.symbol_at[0] >> 3) * 0x0101'0101'0101'0101;
    for (int j = 0; j < 64; j += 8) store_little_endian64(out + j, rank0);
    const std::uint64_t nonzero = kernels::bytes_unequal(ranks + block, 0);
    if (next_escape < block + 64) [[unlikely]] {
      take_nonzero<true>(state, nonzero, ranks + block, out);
      while (escape < escapes.count && escapes.sample[escape] < block + 64) ++escape;
      next_escape = escape < escapes.count ? escapes.sample[escape] : kBandSamples;
    } else {
      take_nonzero<false>(state, nonzero, ranks + block, out);
    }
  }
  state.count_at[0] = state.rank0_base;  // past the last block: the count after the band
}

}  // namespace

void rebuild_rows(std::uint8_t* band, const std::uint8_t* above, std::size_t stride, int first_row,
                  const std::uint8_t* packed) {
  int k = 0;
  if (first_row == 0) {
    rebuild_first_row(band, packed);
    k = 1;
  }
  const auto rebuild_row = kernels::row_kernels().rebuild_row;
  for (; k < kBandRows; ++k) {
    std::uint8_t* const row = band + std::size_t(k) * stride;
    rebuild_row(row, k == 0 ? above : row - stride, packed + k * kPictureWidth);
  }
}

Status read_symbols(int first_row, SymbolList& model, BitReader& reader, std::uint8_t* packed) {
  int first = 0;
  if (first_row == 0) {
    // The first row one symbol at a time: no row above, and errors found in
    // the order decode_symbol finds them.
    packed[0] = std::uint8_t(get_bits(reader, 8));
    int symbol = 0;
    for (int i = 1; i < kPictureWidth; ++i) {
      if (Status status = decode_symbol(model, reader, symbol); status != Status::ok) return status;
      if (symbol & kUpperFlag) return stream_error(reader, Status::upper_in_first_row);
      packed[i] = std::uint8_t(symbol >> 3);
    }
    first = kPictureWidth;
  } else if (read_past_end(reader)) {
    return Status::stream_ends_early;
  }
  alignas(64) std::uint8_t ranks[kRankBandBytes];
  BandEscapes escapes;
  if (Status status = parse_band(model, reader, first, ranks, escapes); status != Status::ok) return status;
  take_band(model, ranks, first, escapes, packed);
  return Status::ok;
}

}  // namespace rankpic
