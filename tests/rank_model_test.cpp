#include "codec/rank_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace rankpic {
namespace {

std::vector<int> listed(const RankModel& model) {
  return {model.symbol_at.begin(), model.symbol_at.begin() + model.known_symbols};
}

TEST(RankModel, BumpPassesOnlyStrictlySmallerCounts) {
  RankModel model;
  for (int symbol : {0, 8, 16}) model_add_symbol(model, symbol);  // x, y, z
  model_count_at(model, 0) = 2;
  model_count_at(model, 1) = 2;
  model_count_at(model, 2) = 1;
  model_bump(model, 16);  // z reaches 2: a tie stays behind
  EXPECT_EQ(listed(model), (std::vector<int>{0, 8, 16}));
  model_bump(model, 16);  // z reaches 3: passes both
  EXPECT_EQ(listed(model), (std::vector<int>{16, 0, 8}));
  for (int rank = 0; rank < 3; ++rank) EXPECT_EQ(model_rank(model, model.symbol_at[rank]), rank);
  for (auto [symbol, count] : {std::pair{16, 3}, {0, 2}, {8, 2}}) EXPECT_EQ(model_count(model, symbol), count);
}

// A coder that holds the count at rank 0 aside keeps the same list as one
// that does not, move for move, on skewed random symbols with many ties.
TEST(RankModel, BumpBehindTopKeepsTheSameListAsTheGeneralBump) {
  std::mt19937 random(7);
  std::geometric_distribution<int> skewed(0.3);
  RankModel plain, aside;
  for (int symbol = 0; symbol < 12; ++symbol) {
    model_add_symbol(plain, symbol * 8);
    model_add_symbol(aside, symbol * 8);
  }
  std::int32_t top_count = model_count_at(aside, 0);
  int moves_to_top = 0;
  for (int step = 0; step < 20000; ++step) {
    const int symbol = 8 * std::min(skewed(random), 11);
    const std::ptrdiff_t rank = model_rank(aside, symbol);
    model_bump(plain, symbol);
    if (rank == 0) {
      ++top_count;
    } else if (model_bump_behind_top(aside, rank, top_count)) {
      ++moves_to_top;
      ASSERT_EQ(aside.symbol_at[0], symbol) << "step " << step;
    }
    model_count_at(aside, 0) = top_count;  // for the comparison only
    ASSERT_EQ(listed(aside), listed(plain)) << "step " << step;
    ASSERT_EQ(aside.counts, plain.counts) << "step " << step;
    ASSERT_EQ(aside.rank_of, plain.rank_of) << "step " << step;
  }
  EXPECT_GT(moves_to_top, 0);
}

}  // namespace
}  // namespace rankpic
