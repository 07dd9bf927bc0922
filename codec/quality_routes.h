// The quality encoder's third stage: which neighbour each sample is sent
// through, once the samples' values are fixed.
//
// Either neighbour rebuilds the same value (both lie on the plane's grid), so
// the choice only changes the bits. The cheaper symbol is the one further up
// the rank model's list; the list as it stands at the start of a band serves
// the whole band, so that the choice is made for a band at once, before the
// serial stage (write_symbols) sends it. Only the first few ranks are told
// apart: the list's order below them changes from band to band, and telling
// them apart too saved nothing on the shipped pictures.
#pragma once

#include <cstdint>

#include "codec/kernels/kernels.h"
#include "codec/kernels/quality_values.h"
#include "codec/symbol_list.h"

namespace rankpic {

// The literals at the list's first kLeadingRanks ranks (kernels/quality_values.h).
LeadingSymbols leading_symbols(const SymbolList& model);

// Packs the symbols of rows [first_row, first_row + kBandRows) of a plane whose
// samples already hold their values, as find_symbols does (plane_encoder.h):
// in the first row the left neighbour (sample 0 as it is); in the others the
// upper neighbour, unless the left one's symbol stands ahead of the upper
// one's among `leading` (a symbol not among them counting as behind them all),
// through `route_row` (a build of kernels::route_row; the tests pass each).
void choose_routes(const std::uint8_t* plane, int first_row, const LeadingSymbols& leading, std::uint8_t* packed,
                   decltype(&kernels::plain::route_row) route_row = kernels::quality_kernels().route_row);

}  // namespace rankpic
