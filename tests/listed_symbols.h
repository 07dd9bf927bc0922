// A symbol list's symbols in rank order, for comparing with what a test expects.
#pragma once

#include <vector>

#include "codec/symbol_list.h"

namespace rankpic::test_support {

inline std::vector<int> listed_symbols(const SymbolList& model) {
  return {model.symbol_at.begin(), model.symbol_at.begin() + model.length};
}

}  // namespace rankpic::test_support
