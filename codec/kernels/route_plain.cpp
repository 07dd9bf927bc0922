// route_row sample by sample, with the ranks looked up in a table of all 64
// literals (kLeadingRanks for those behind the leaders).
#include <array>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"
#include "codec/symbol_list.h"

namespace rankpic::kernels::plain {

namespace {

inline std::uint8_t packed_symbol(int value, int predictor) {
  return std::uint8_t(((value - predictor) & kResidualMask) >> 3);
}

}  // namespace

void route_row(const std::uint8_t* row, const LeadingSymbols& leading, std::uint8_t* packed) {
  std::array<std::uint8_t, kMaxSymbols> rank;
  rank.fill(kLeadingRanks);
  for (int k = kLeadingRanks - 1; k >= 0; --k) {
    const std::uint8_t literal = leading.packed[std::size_t(k)];
    if (literal != kNoSymbol) rank[literal] = std::uint8_t(k);
  }
  for (int i = 0; i < kPictureWidth; ++i) {
    const std::uint8_t via_left = packed_symbol(row[i], row[i - 1]);
    const std::uint8_t via_upper = packed_symbol(row[i], row[i - kPictureWidth]) | kPackedUpperFlag;
    packed[i] = rank[via_left] < rank[via_upper] ? via_left : via_upper;
  }
}

}  // namespace rankpic::kernels::plain
