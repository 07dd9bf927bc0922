// The decoder for one plane, in two stages, the encoder's in reverse:
//
//   read_symbols  serial: reads a band's symbols through the rank code;
//   rebuild_rows  data-parallel: rebuilds the band's samples from them.
//
// Symbols pass between the stages packed in a byte each, as the encoder's
// stages pass them (codec/bands.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/bands.h"
#include "codec/bit_reader.h"
#include "codec/rank_code.h"
#include "codec/status.h"

namespace rankpic {

// The serial stage reads a band in two passes, with the band's ranks, one
// byte each, in between:
//
//   parse  stream bits to ranks, without the list. Every field has an even
//          length, so the stream is a line of 2-bit groups and a parser needs
//          only the number of continue groups pending and the list length
//          (which changes only at escapes). It takes a byte, four groups, per
//          look-up, and the bytes lie at fixed places: nothing waits for a
//          code's length before the next look-up.
//   list   ranks to symbols. Most ranks are 0, whose symbol, once bumped at
//          rank 0, stays there: the band is filled with it in wide stores and
//          only the other ranks, found by a compare over 64 ranks at once,
//          go through the list, with the count at rank 0 in a register.
//
// The parse checks its ranks a chunk of bytes at a time; a chunk with an
// escape, a rank past the list or a code too long to be valid is read again
// code by code, exactly as decode_symbol reads, which also finds the errors.

// What one byte of the stream holds for the parser: the ranks of the codes
// that end in it, one byte each from the low byte up (the first without the
// continue groups pending before the byte), how many end in it, and the
// continue groups it leaves pending. A byte in which no code ends leaves the
// groups before it pending too: `keep` masks them in, else out.
struct RankByte {
  std::uint32_t ranks;
  std::uint8_t count;     // codes ending in the byte, 0 to 4
  std::uint8_t keep;      // 0xFF where no code ends, else 0
  std::uint8_t pending3;  // 3 x the continue groups at the end of the byte (12 for four)
  std::uint8_t ends;      // two bits a code from the low end: the group (0 to 3) in which it ends
};

inline constexpr std::array<RankByte, 256> kRankBytes = [] {
  std::array<RankByte, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    RankByte entry{};
    int pending = 0;
    for (int g = 0; g < 4; ++g) {
      const int group = (byte >> (6 - 2 * g)) & 3;
      if (group == kContinueGroup) {
        ++pending;
        continue;
      }
      entry.ranks |= std::uint32_t(3 * pending + group) << (8 * entry.count);
      entry.ends |= std::uint8_t(g << (2 * entry.count));
      ++entry.count;
      pending = 0;
    }
    entry.keep = entry.count == 0 ? 0xFF : 0;
    entry.pending3 = std::uint8_t(3 * pending);
    table[std::size_t(byte)] = entry;
  }
  return table;
}();
static_assert(kRankBytes[0b00'01'10'11].ranks == 0x0002'0100 && kRankBytes[0b00'01'10'11].count == 3);
static_assert(kRankBytes[0b11'01'11'11].ranks == 4 && kRankBytes[0b11'01'11'11].pending3 == 6);
static_assert(kRankBytes[0xFF].count == 0 && kRankBytes[0xFF].keep == 0xFF && kRankBytes[0xFF].pending3 == 12);

// A band's ranks take kBandSamples bytes; the parse stores and checks whole
// words up to kRankSlack bytes past the end.
inline constexpr int kRankSlack = 64;
inline constexpr int kRankBandBytes = kBandSamples + kRankSlack;

// The escapes of one band, in order: each one's literal (symbol >> 3) and
// sample.
struct BandEscapes {
  int count = 0;
  std::uint8_t literal[kMaxSymbols] = {};
  std::int16_t sample[kMaxSymbols] = {};
};

// Reads the symbols of rows [first_row, first_row + kBandRows) into `packed`
// (kPackedBandBytes), one byte per sample as the encoder packs them (the first
// sample of a plane as it is).
//
// Past the end of the input only zero bits remain, and they decode without
// error to the end of the picture, which the stream then fails to reach.
// Stopping at the next band makes a cut-short or tiny input cost a band, not a
// whole picture; any later error would have been reported as this one.
Status read_symbols(int first_row, SymbolList& model, BitReader& reader, std::uint8_t* packed);

// Rebuilds rows [first_row, first_row + kBandRows) of a plane from their packed
// symbols: row k of the band at band + k * stride, the rebuilt row above the
// band at `above` (not read for the first band).
void rebuild_rows(std::uint8_t* band, const std::uint8_t* above, std::size_t stride, int first_row,
                  const std::uint8_t* packed);

}  // namespace rankpic
