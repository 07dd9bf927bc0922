// The adaptive list both sides keep: every symbol seen so far, in order of
// falling count (docs/FORMAT.md, section 6). One list serves all three
// planes. A coder looks a symbol's rank up here, or the symbol at a rank, and
// then counts one more occurrence with list_bump_rank.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace rankpic {

inline constexpr int kSymbolValues = 512;  // bit 8 predictor, bits 3..7 residual / 8, bits 0..2 zero
inline constexpr int kMaxSymbols = 64;     // distinct values a symbol can take

inline constexpr std::int32_t kUnlisted = -1;  // the rank of a symbol not seen yet

// Counts are kept by rank, next to the symbols, so that the common case of a
// symbol that stays where it is touches one count and nothing else.
struct SymbolList {
  std::array<std::int32_t, kMaxSymbols> symbol_at{};  // the symbol at each rank
  // counts[0] is a guard above any count; counts[r + 1] is the number of
  // occurrences so far of the symbol at rank r (list_count_at).
  std::array<std::int32_t, kMaxSymbols + 1> counts{std::numeric_limits<std::int32_t>::max()};
  // The rank of each symbol, by symbol / 8 (the symbol packed as in a coder's
  // buffers: its low three bits are always zero).
  std::array<std::int32_t, kMaxSymbols> rank_of = unlisted();
  std::int32_t length = 0;  // ranks 0 .. length - 1 are in use

  static constexpr std::array<std::int32_t, kMaxSymbols> unlisted() {
    std::array<std::int32_t, kMaxSymbols> ranks{};
    ranks.fill(kUnlisted);
    return ranks;
  }
};

// Invariants between two symbol operations: counts never increase along the
// list, and among equal counts the symbol that reached that count first stands
// ahead, because a symbol passes only symbols with a strictly smaller count.

// The count of the symbol at `rank`; one rank further up is the guard at rank -1.
inline std::int32_t* list_counts_by_rank(SymbolList& model) { return model.counts.data() + 1; }
inline std::int32_t& list_count_at(SymbolList& model, std::ptrdiff_t rank) { return list_counts_by_rank(model)[rank]; }

// The rank of `symbol` (0..511, low three bits zero), kUnlisted for one not seen yet.
inline std::int32_t list_rank(const SymbolList& model, int symbol) { return model.rank_of[std::size_t(symbol >> 3)]; }

// Lists a new symbol at the end, with count 0. Everything here is inline: a
// call would let the list's address escape from a coding loop.
inline void list_add_symbol(SymbolList& model, int symbol) {
  model.symbol_at[std::size_t(model.length)] = symbol;
  list_count_at(model, model.length) = 0;
  model.rank_of[std::size_t(symbol >> 3)] = model.length;
  ++model.length;
}

// Occurrences of `symbol` so far, 0 for one not listed.
inline std::int32_t list_count(const SymbolList& model, int symbol) {
  const std::int32_t rank = list_rank(model, symbol);
  return rank == kUnlisted ? 0 : model.counts[std::size_t(rank) + 1];
}

// Counts one more occurrence of the symbol at `rank`, which then passes every
// symbol ahead of it with a strictly smaller count.
inline void list_bump_rank(SymbolList& model, std::ptrdiff_t rank) {
  std::int32_t* const count_at = list_counts_by_rank(model);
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
    model.rank_of[std::size_t(passed >> 3)] = std::int32_t(rank);
    --rank;
  } while (count_at[rank - 1] < count);
  symbol_at[rank] = symbol;
  count_at[rank] = count;
  model.rank_of[std::size_t(symbol >> 3)] = std::int32_t(rank);
}

// The symbol at `rank`, counted once more.
inline int list_take(SymbolList& model, std::ptrdiff_t rank) {
  const int symbol = model.symbol_at[std::size_t(rank)];
  list_bump_rank(model, rank);
  return symbol;
}

}  // namespace rankpic
