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

#include <array>
#include <cstdint>

#include "codec/bit_stream.h"
#include "codec/status.h"

namespace rankpic {

inline constexpr int kSymbolValues = 512;  // bit 8 predictor, bits 3..7 residual / 8, bits 0..2 zero
inline constexpr int kMaxSymbols = 64;     // distinct values a symbol can take
inline constexpr int kLiteralBits = 6;
inline constexpr int kContinueGroup = 0b11;
inline constexpr int kMaxContinueGroups = kMaxSymbols / 3;  // the longest valid rank, 64, has 21
inline constexpr int kLongestRankCodeBits = 2 * (kMaxContinueGroups + 1);

struct RankModel {
  std::array<std::int32_t, kSymbolValues> counts{};   // occurrences so far; above 0 exactly for listed symbols
  std::array<std::int32_t, kMaxSymbols> symbol_at{};  // the symbol at each rank
  std::array<std::int32_t, kSymbolValues> rank_of{};  // the rank of each listed symbol
  std::int32_t known_symbols = 0;                     // ranks 0 .. known_symbols - 1 are in use
};

// Invariants between two symbol operations: counts never increase along the
// list, and among equal counts the symbol that reached that count first stands
// ahead, because a symbol passes only symbols with a strictly smaller count.

void model_reset(RankModel& model);
void model_add_symbol(RankModel& model, int symbol);

inline void model_bump(RankModel& model, int symbol) {
  const std::int32_t count = ++model.counts[symbol];
  std::int32_t rank = model.rank_of[symbol];
  while (rank > 0 && model.counts[model.symbol_at[rank - 1]] < count) {
    const std::int32_t passed = model.symbol_at[rank - 1];
    model.symbol_at[rank] = passed;
    model.rank_of[passed] = rank;
    --rank;
  }
  model.symbol_at[rank] = symbol;
  model.rank_of[symbol] = rank;
}

// Length in bits of the rank code of rank r.
inline constexpr int rank_code_bits(int rank) { return 2 * (rank / 3 + 1); }

// Writes the code for one symbol (0..511, low three bits zero) and updates the model.
void encode_symbol(RankModel& model, BitStream& stream, int symbol);

// Reads the code of one symbol into `symbol` and updates the model exactly as
// the writer did. Any error leaves `symbol` unspecified.
Status decode_symbol(RankModel& model, BitStream& stream, int& symbol);

}  // namespace rankpic
