/*
 * Checks that bumping a symbol in the list passes only strictly smaller counts. With counts 2, 2,
 * 1, the first bump of z ties and stays put, and the second, to 3, passes both symbols.
 */
#include "codec/symbol_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "listed_symbols.h"

namespace rankpic {
namespace {

using test_support::listed_symbols;

TEST(SymbolList, BumpPassesOnlyStrictlySmallerCounts) {
  SymbolList model;
  for (int symbol : {0, 8, 16}) list_add_symbol(model, symbol);  // x, y, z
  list_count_at(model, 0) = 2;
  list_count_at(model, 1) = 2;
  list_count_at(model, 2) = 1;
  list_bump_rank(model, list_rank(model, 16));  // z reaches 2: a tie stays behind
  EXPECT_EQ(listed_symbols(model), (std::vector<int>{0, 8, 16}));
  list_bump_rank(model, list_rank(model, 16));  // z reaches 3: passes both
  EXPECT_EQ(listed_symbols(model), (std::vector<int>{16, 0, 8}));
  // Each rank lookup must agree with the reordered list, so the rank index moves along with the
  // symbols.
  for (int rank = 0; rank < 3; ++rank) EXPECT_EQ(list_rank(model, model.symbol_at[rank]), rank);
  for (auto [symbol, count] : {std::pair{16, 3}, {0, 2}, {8, 2}}) EXPECT_EQ(list_count(model, symbol), count);
}

}  // namespace
}  // namespace rankpic
