// The rank code: a symbol goes out as its rank in the adaptive list, and a
// symbol not listed yet as the escape rank and a literal (docs/FORMAT.md,
// section 7). The tables for writing and reading codes, and one symbol's
// coder in each direction; both update the list exactly alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/bit_reader.h"
#include "codec/bit_writer.h"
#include "codec/status.h"
#include "codec/symbol_list.h"

namespace rankpic {

inline constexpr int kLiteralBits = 6;
inline constexpr int kContinueGroup = 0b11;
// The longest rank a reader accepts is 63 (docs/FORMAT.md, section 10): 21 continue groups.
inline constexpr int kMaxContinueGroups = (kMaxSymbols - 1) / 3;
inline constexpr int kLongestRankCodeBits = 2 * (kMaxContinueGroups + 1);

// Length in bits of the code of rank r.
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
    codes[std::size_t(rank)] = {(ones << 2) | std::uint64_t(rank % 3), rank_code_bits(rank)};
  }
  return codes;
}();
static_assert(kRankCodes[4].bits == 0b1101 && kRankCodes[4].length == 4);
static_assert(kRankCodes[63].length == 44 && kLongestRankCodeBits == 44);

// The same for a coder that places codes with one shift: each code moved to
// the top of a word, and its length beyond the 2 bits of rank 0.
inline constexpr std::array<std::uint64_t, kMaxSymbols + 1> kRankCodesAtTop = [] {
  std::array<std::uint64_t, kMaxSymbols + 1> words{};
  for (std::size_t rank = 0; rank < words.size(); ++rank) {
    words[rank] = kRankCodes[rank].bits << (64 - kRankCodes[rank].length);
  }
  return words;
}();
inline constexpr std::array<std::uint64_t, kMaxSymbols + 1> kRankCodeBitsBeyondTwo = [] {
  std::array<std::uint64_t, kMaxSymbols + 1> bits{};
  for (std::size_t rank = 0; rank < bits.size(); ++rank) bits[rank] = std::uint64_t(kRankCodes[rank].length - 2);
  return bits;
}();

// Codes longer than one put_bits call takes (ranks 48 and up) go in two parts.
inline void put_rank_code(BitWriter& writer, int rank) {
  const RankCode code = kRankCodes[std::size_t(rank)];
  if (code.length > 32) [[unlikely]] {
    put_bits(writer, code.bits >> 32, code.length - 32);
    put_bits(writer, code.bits & 0xFFFF'FFFF, 32);
  } else {
    put_bits(writer, code.bits, code.length);
  }
}

// Writes the code for one symbol (0..511, low three bits zero) and updates the
// list. Inline, so that a caller's loop keeps the writer and the list in
// registers and cache.
inline void encode_symbol(SymbolList& model, BitWriter& writer, int symbol) {
  std::int32_t rank = list_rank(model, symbol);
  if (rank == kUnlisted) [[unlikely]] {
    rank = model.length;
    list_add_symbol(model, symbol);
    put_rank_code(writer, rank);
    put_bits(writer, std::uint64_t(symbol >> 3), kLiteralBits);
  } else {
    put_rank_code(writer, rank);
  }
  list_bump_rank(model, rank);
}

// Codes are read a byte at a time: for each value of the next eight bits, how
// many of them the code takes and what they add to its rank. A byte of four
// continue groups takes all eight and is marked with kFourGroups, a rank no
// list reaches; any other byte ends the code. One byte covers ranks 0 to 11,
// which carry nearly all symbols.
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
      steps[std::size_t(byte)] = {8, kFourGroups};
    } else {
      steps[std::size_t(byte)] = {std::uint8_t(2 * groups + 2),
                                  std::uint8_t(3 * groups + ((byte >> (6 - 2 * groups)) & 3))};
    }
  }
  return steps;
}();
static_assert(kRankSteps[0b1101'0000].bits == 4 && kRankSteps[0b1101'0000].rank == 4);
static_assert(kRankSteps[0b1111'1110].bits == 8 && kRankSteps[0b1111'1110].rank == 11);
static_assert(kLastByteMaxRank == 5 && kFourGroups > kMaxSymbols);

// A damaged-looking code that lies partly past the end of the input is a
// truncated stream, whatever the zero bits read in its place made of it.
inline Status stream_error(const BitReader& reader, Status status) {
  return read_past_end(reader) ? Status::stream_ends_early : status;
}

// The rest of a code whose first byte `step` is four continue groups: whole
// bytes of them, then the byte in which the code ends, which `step` is left
// holding (its bits still unread) and whose value completes `rank`. A code
// longer than the longest valid one is rejected once it has 22 groups.
inline Status read_long_rank(BitReader& reader, RankStep& step, int& rank) {
  int groups = 0;
  do {
    skip_bits(reader, 8);
    groups += 4;
    step = kRankSteps[reader.ready >> 56];
  } while (step.rank == kFourGroups && groups < kWholeGroupBytes * 4);
  if (step.rank > kLastByteMaxRank && groups == kWholeGroupBytes * 4) {
    skip_bits(reader, kLongestRankCodeBits - 8 * kWholeGroupBytes);
    return stream_error(reader, Status::rank_past_list);
  }
  rank = 3 * groups + step.rank;
  return Status::ok;
}

// Reads the code of one symbol into `symbol` and updates the list exactly as
// the writer did. Any error leaves `symbol` unspecified. Inline for the same
// reason as encode_symbol.
inline Status decode_symbol(SymbolList& model, BitReader& reader, int& symbol) {
  if (reader.ready_count < kLongestRankCodeBits) refill_bits(reader);
  RankStep step = kRankSteps[reader.ready >> 56];
  std::ptrdiff_t rank = step.rank;
  // One test for the common case: a code of one byte or less with a listed
  // rank. Longer codes carry a rank above any list (kFourGroups).
  if (rank < model.length) [[likely]] {
    skip_bits(reader, step.bits);
  } else {
    if (step.rank == kFourGroups) {
      int long_rank = 0;
      if (Status status = read_long_rank(reader, step, long_rank); status != Status::ok) return status;
      rank = long_rank;
    }
    skip_bits(reader, step.bits);
    if (rank >= model.length) {
      if (rank > model.length) return stream_error(reader, Status::rank_past_list);
      const int added = int(get_bits(reader, kLiteralBits)) << 3;
      if (list_rank(model, added) != kUnlisted) {
        return stream_error(reader, Status::escape_of_listed_symbol);
      }
      list_add_symbol(model, added);
    }
  }
  symbol = list_take(model, rank);
  return Status::ok;
}

}  // namespace rankpic
