#include "codec/rank_model.h"

namespace rankpic {

void model_reset(RankModel& model) { model = RankModel{}; }

void model_add_symbol(RankModel& model, int symbol) {
  model.symbol_at[model.known_symbols] = symbol;
  model_count_at(model, model.known_symbols) = 0;
  model.rank_of[symbol] = model.known_symbols;
  ++model.known_symbols;
}

}  // namespace rankpic
