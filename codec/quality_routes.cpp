/*
 * Packs, for one band, the symbol each sample is sent through: leading_symbols snapshots the rank
 * list's head once, and choose_routes feeds it to the row kernel for every row after a plane's
 * first.
 */
#include "codec/quality_routes.h"

#include "codec/bands.h"

namespace rankpic {

LeadingSymbols leading_symbols(const SymbolList& model) {
  LeadingSymbols leading;
  for (int k = 0; k < kLeadingRanks; ++k) {
    // Symbols have their low three bits zero, so >> 3 fits each in a byte; ranks past the list's
    // length hold kNoSymbol.
    leading.packed[std::size_t(k)] = k < model.length ? std::uint8_t(model.symbol_at[std::size_t(k)] >> 3) : kNoSymbol;
  }
  return leading;
}

void choose_routes(const std::uint8_t* plane, int first_row, const LeadingSymbols& leading, std::uint8_t* packed,
                   decltype(&kernels::plain::route_row) route_row) {
  int row = first_row;
  // Row 0 predicts from the left only; sample 0 is sent as it is.
  if (row == 0) {
    packed[0] = plane[0];
    // The left difference is masked and then shifted like a symbol, so it is packed the same way.
    for (int i = 1; i < kPictureWidth; ++i) packed[i] = std::uint8_t(((plane[i] - plane[i - 1]) & kResidualMask) >> 3);
    ++row;
  }
  for (; row < first_row + kBandRows; ++row) {
    // Output rows are counted from the band's first row, so packed holds only this band.
    route_row(plane + row * kPictureWidth, leading, packed + (row - first_row) * kPictureWidth);
  }
}

}  // namespace rankpic
