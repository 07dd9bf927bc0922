/*
 * Returns a model to empty: nothing listed, only the guard count set.
 */
#include "codec/rank_model.h"

namespace rankpic {

void model_reset(RankModel& model) { model = RankModel{}; }

}  // namespace rankpic
