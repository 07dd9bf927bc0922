// The adaptive rank code. Each symbol is sent as its rank in a list of the
// symbols seen so far, kept in order of falling count; a symbol not seen before
// is sent as the rank one past the end of the list (the escape) followed by a
// 6-bit literal, symbol >> 3.
//
// Rank r is floor(r / 3) continue groups "11", then one group r % 3:
//   rank 0 "00", 1 "01", 2 "10", 3 "11 00", 4 "11 01", ..., 63 is 21 x "11" "00".
//
// The model is not reset between planes: a symbol first seen in plane 0 is
// never escaped again in planes 1 or 2.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "codec/bit_stream.h"
#include "codec/status.h"

namespace rankpic {

inline constexpr int kSymbolValues = 512;  // bit 8 predictor, bits 3..7 residual / 8, bits 0..2 zero
inline constexpr int kMaxSymbols = 64;     // distinct values a symbol can take
inline constexpr int kLiteralBits = 6;
inline constexpr int kContinueGroup = 0b11;
inline constexpr int kMaxContinueGroups = kMaxSymbols / 3;  // the longest valid rank, 64, has 21
inline constexpr int kLongestRankCodeBits = 2 * (kMaxContinueGroups + 1);

inline constexpr std::int32_t kUnlisted = -1;  // the rank_of a symbol not seen yet

// Counts are kept by rank, next to the symbols, so that the common case of a
// symbol that stays where it is touches one count and nothing else.
struct RankModel {
  std::array<std::int32_t, kMaxSymbols> symbol_at{};  // the symbol at each rank
  // counts[0] is a guard above any count; counts[r + 1] is the number of
  // occurrences so far of the symbol at rank r (model_count_at).
  std::array<std::int32_t, kMaxSymbols + 1> counts{std::numeric_limits<std::int32_t>::max()};
  std::array<std::int32_t, kSymbolValues> rank_of = unlisted();  // the rank of each symbol
  std::int32_t known_symbols = 0;                                // ranks 0 .. known_symbols - 1 are in use

  static constexpr std::array<std::int32_t, kSymbolValues> unlisted() {
    std::array<std::int32_t, kSymbolValues> ranks{};
    ranks.fill(kUnlisted);
    return ranks;
  }
};

// Invariants between two symbol operations: counts never increase along the
// list, and among equal counts the symbol that reached that count first stands
// ahead, because a symbol passes only symbols with a strictly smaller count.

// The count of the symbol at `rank`; one rank further up is the guard at rank -1.
inline std::int32_t* model_counts_by_rank(RankModel& model) { return model.counts.data() + 1; }
inline std::int32_t& model_count_at(RankModel& model, std::ptrdiff_t rank) { return model_counts_by_rank(model)[rank]; }

// Lists a new symbol at the end, with count 0. Inline like the symbol coders:
// a call would let the model's address escape from a coding loop.
inline void model_add_symbol(RankModel& model, int symbol) {
  model.symbol_at[std::size_t(model.known_symbols)] = symbol;
  model_count_at(model, model.known_symbols) = 0;
  model.rank_of[std::size_t(symbol)] = model.known_symbols;
  ++model.known_symbols;
}

// Occurrences of `symbol` so far, 0 for one not listed.
inline std::int32_t model_count(const RankModel& model, int symbol) {
  const std::int32_t rank = model.rank_of[symbol];
  return rank == kUnlisted ? 0 : model.counts[std::size_t(rank) + 1];
}

// Counts one more occurrence of the symbol at `rank`, which then passes every
// symbol ahead of it with a strictly smaller count.
inline void model_bump_rank(RankModel& model, std::ptrdiff_t rank) {
  std::int32_t* const count_at = model_counts_by_rank(model);
  const std::int32_t count = ++count_at[rank];
  // It stays, by far the most common case, if the count ahead is as high; the
  // guard ahead of rank 0 always is.
  if (count_at[rank - 1] >= count) return;
  std::int32_t* const symbol_at = model.symbol_at.data();
  const std::int32_t symbol = symbol_at[rank];
  do {
    const std::int32_t passed = symbol_at[rank - 1];
    symbol_at[rank] = passed;
    count_at[rank] = count_at[rank - 1];
    model.rank_of[passed] = std::int32_t(rank);
    --rank;
  } while (count_at[rank - 1] < count);
  symbol_at[rank] = symbol;
  count_at[rank] = count;
  model.rank_of[symbol] = std::int32_t(rank);
}

// The same for a listed symbol.
inline void model_bump(RankModel& model, int symbol) { model_bump_rank(model, model.rank_of[symbol]); }

// Length in bits of the rank code of rank r.
inline constexpr int rank_code_bits(int rank) { return 2 * (rank / 3 + 1); }

struct RankCode {
  std::uint64_t bits;
  int length;
};

inline constexpr std::array<RankCode, kMaxSymbols + 1> kRankCodes = [] {
  std::array<RankCode, kMaxSymbols + 1> codes{};
  for (int rank = 0; rank <= kMaxSymbols; ++rank) {
    const int continue_groups = rank / 3;
    const std::uint64_t ones = (std::uint64_t{1} << (2 * continue_groups)) - 1;
    codes[rank] = {(ones << 2) | std::uint64_t(rank % 3), rank_code_bits(rank)};
  }
  return codes;
}();
static_assert(kRankCodes[4].bits == 0b1101 && kRankCodes[4].length == 4);
static_assert(kRankCodes[63].length == 44 && kLongestRankCodeBits == 44);

// Codes longer than one put_bits call takes (ranks 48 and up) go in two parts.
inline void put_rank_code(BitStream& stream, int rank) {
  const RankCode code = kRankCodes[rank];
  if (code.length > 32) [[unlikely]] {
    put_bits(stream, code.bits >> 32, code.length - 32);
    put_bits(stream, code.bits & 0xFFFF'FFFF, 32);
  } else {
    put_bits(stream, code.bits, code.length);
  }
}

// Writes the code for one symbol (0..511, low three bits zero) and updates the
// model. Inline for the same reason as decode_symbol.
inline void encode_symbol(RankModel& model, BitStream& stream, int symbol) {
  std::int32_t rank = model.rank_of[symbol];
  if (rank == kUnlisted) [[unlikely]] {
    rank = model.known_symbols;
    model_add_symbol(model, symbol);
    put_rank_code(stream, rank);
    put_bits(stream, std::uint64_t(symbol >> 3), kLiteralBits);
  } else {
    put_rank_code(stream, rank);
  }
  model_bump_rank(model, rank);
}

// Rank codes are read a byte at a time: for each value of the next eight bits,
// how many of them the code takes and what they add to its rank. A byte of
// four continue groups takes all eight and is marked with kFourGroups, a rank
// no list reaches; any other byte ends the code. One byte covers ranks 0 to
// 11, which carry nearly all symbols.
struct RankStep {
  std::uint8_t bits;
  std::uint8_t rank;
};
inline constexpr int kFourGroups = 255;
inline constexpr int kWholeGroupBytes = kMaxContinueGroups / 4;  // 5: 20 groups, 40 bits
inline constexpr int kLastByteMaxRank = 3 * (kMaxContinueGroups - 4 * kWholeGroupBytes) + 2;

inline constexpr std::array<RankStep, 256> kRankSteps = [] {
  std::array<RankStep, 256> steps{};
  for (int byte = 0; byte < 256; ++byte) {
    int groups = 0;
    while (groups < 4 && ((byte >> (6 - 2 * groups)) & 3) == kContinueGroup) ++groups;
    if (groups == 4) {
      steps[byte] = {8, kFourGroups};
    } else {
      steps[byte] = {std::uint8_t(2 * groups + 2), std::uint8_t(3 * groups + ((byte >> (6 - 2 * groups)) & 3))};
    }
  }
  return steps;
}();
static_assert(kRankSteps[0b1101'0000].bits == 4 && kRankSteps[0b1101'0000].rank == 4);
static_assert(kRankSteps[0b1111'1110].bits == 8 && kRankSteps[0b1111'1110].rank == 11);
static_assert(kLastByteMaxRank == 5 && kFourGroups > kMaxSymbols);

// Two short rank codes read with one look-up. Reading a code waits for the
// one before it to be taken off the bit buffer (a shift by a length loaded
// from a table), and that chain, not the work on the model, sets the pace of a
// decoder; taking two codes per look-up halves it. For each value of the next
// kPairIndexBits bits: the two ranks, the bits both codes take, and the larger
// rank, which a caller compares with the list length. Where those bits do not
// hold two whole codes, the larger rank is kFourGroups, above any list.
struct RankPair {
  std::uint8_t first;
  std::uint8_t second;
  std::uint8_t larger;  // max(first, second), or kFourGroups: not two whole codes
  std::uint8_t bits;
};
inline constexpr int kPairIndexBits = 10;

inline constexpr std::array<RankPair, 1 << kPairIndexBits> kRankPairs = [] {
  std::array<RankPair, 1 << kPairIndexBits> pairs{};
  for (int index = 0; index < (1 << kPairIndexBits); ++index) {
    pairs[index] = {0, 0, kFourGroups, 0};
    const int bits = index << (16 - kPairIndexBits);  // left-aligned in 16 bits
    const RankStep first = kRankSteps[std::size_t(bits >> 8)];
    if (first.rank == kFourGroups) continue;
    const RankStep second = kRankSteps[std::size_t((bits << first.bits) >> 8) & 0xFF];
    if (second.rank == kFourGroups || first.bits + second.bits > kPairIndexBits) continue;
    pairs[index] = {first.rank, second.rank, std::max(first.rank, second.rank), std::uint8_t(first.bits + second.bits)};
  }
  return pairs;
}();
static_assert(kRankPairs[0b00'01'000000].first == 0 && kRankPairs[0b00'01'000000].second == 1);
static_assert(kRankPairs[0b1101'111110].larger == 8 && kRankPairs[0b1101'111110].bits == 10);
static_assert(kRankPairs[0b1101'111111].larger == kFourGroups);

// The symbol at `rank`, counted once more.
inline int model_take(RankModel& model, std::ptrdiff_t rank) {
  const int symbol = model.symbol_at[std::size_t(rank)];
  model_bump_rank(model, rank);
  return symbol;
}

// A damaged-looking code that lies partly past the end of the input is a
// truncated stream, whatever the zero bits read in its place made of it.
inline Status stream_error(const BitStream& stream, Status status) {
  return read_past_end(stream) ? Status::stream_ends_early : status;
}

// Reads the code of one symbol into `symbol` and updates the model exactly as
// the writer did. Any error leaves `symbol` unspecified. Inline, so that a
// caller's loop keeps the bit buffer and the model in registers and cache.
inline Status decode_symbol(RankModel& model, BitStream& stream, int& symbol) {
  if (stream.bit_count < kLongestRankCodeBits) refill_bits(stream);
  RankStep step = kRankSteps[stream.bit_buffer >> 56];
  std::ptrdiff_t rank = step.rank;
  // One test for the common case: a code of one byte or less with a listed
  // rank. Longer codes carry a rank above any list (kFourGroups).
  if (rank < model.known_symbols) [[likely]] {
    skip_bits(stream, step.bits);
  } else {
    if (step.rank == kFourGroups) {
      // Whole bytes of continue groups, then the byte in which the code ends.
      int groups = 0;
      do {
        skip_bits(stream, 8);
        groups += 4;
        step = kRankSteps[stream.bit_buffer >> 56];
      } while (step.rank == kFourGroups && groups < kWholeGroupBytes * 4);
      if (step.rank > kLastByteMaxRank && groups == kWholeGroupBytes * 4) {
        skip_bits(stream, kLongestRankCodeBits - 8 * kWholeGroupBytes);
        return stream_error(stream, Status::rank_past_list);
      }
      rank = 3 * groups + step.rank;
    }
    skip_bits(stream, step.bits);
    if (rank >= model.known_symbols) {
      if (rank > model.known_symbols) return stream_error(stream, Status::rank_past_list);
      const int added = int(get_bits(stream, kLiteralBits)) << 3;
      if (model.rank_of[std::size_t(added)] != kUnlisted) {
        return stream_error(stream, Status::escape_of_listed_symbol);
      }
      model_add_symbol(model, added);
    }
  }
  symbol = model_take(model, rank);
  return Status::ok;
}

}  // namespace rankpic
