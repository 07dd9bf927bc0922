// The standard encoder for one plane, in two stages (docs/FORMAT.md,
// section 11):
//
//   find_symbols   data-parallel: rebuilds a band of rows and chooses each
//                  sample's predictor and residual (kernels::find_row);
//   write_symbols  serial: sends those symbols through the rank code.
//
// Between the stages a symbol is held in a byte (codec/bands.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/bands.h"
#include "codec/bit_writer.h"
#include "codec/kernels/kernels.h"
#include "codec/rank_code.h"

namespace rankpic {

// Rebuilds the kBandRows rows from `band` on (the input samples) in place and
// packs their symbols into `packed`, one byte per sample. The band is
// rows [first_row, first_row + kBandRows) of a plane, and the rebuilt row
// above it lies just before it, at band - kPictureWidth (not read for the first
// band). `first` is the plane's first sample; in the first band, band[0].
void find_symbols(std::uint8_t* band, int first_row, int first, std::uint8_t* packed);

// The literal at rank 0, or a value no literal takes while the
// list is empty.
inline std::uint64_t literal_at_rank0(const SymbolList& model) {
  return model.length > 0 ? std::uint64_t(model.symbol_at[0] >> 3) : 0xFF;
}

// The longest a band's codes can be: every symbol at the longest rank code,
// every literal, the first sample, and the eight bytes a store takes.
inline constexpr std::size_t kBandWorstBytes =
    (std::size_t{kBandSamples} * kLongestRankCodeBits + kMaxSymbols * kLiteralBits + 8) / 8 + 8;

// Sends a band's literals, the first sample too for the first band. The
// writer must have room for kBandWorstBytes more (write_band sees to it).
//
// Most symbols (two thirds to three quarters in photographs) are the one at
// rank 0, mostly in runs, and a symbol bumped at rank 0 stays there. So only
// the other symbols are visited, found 64 samples at a time; a run between
// them costs nothing of its own:
//
// - its code bits are zeros, and the bytes ahead are zero-filled beforehand.
//   A code starts at bit 2 * (its sample) + `extra`, where `extra` grows by
//   what each other code takes beyond 2 bits. The bits from byte `base` on
//   wait in `window`, left-aligned, and every code stores the whole window:
//   one 8-byte store and no test a code.
// - its count is the number of samples since the band began that were not
//   other symbols: the count at rank 0 before sample j is j + `rank0_offset`,
//   and each other symbol lowers the offset by one.
inline void write_symbols(const std::uint8_t* packed, int first_row, SymbolList& model, BitWriter& writer) {
  std::uint8_t* const out = writer.output;
  const std::size_t zero_to = writer.position + kBandWorstBytes;
  if (writer.zeroed < zero_to) {
    const std::size_t from = std::max(writer.zeroed, writer.position);
    std::memset(out + from, 0, zero_to - from);
    writer.zeroed = zero_to;
  }
  // The bits pending from before go to memory now: a band may store nothing
  // else (a run of the rank-0 symbol throughout).
  std::size_t base = writer.position;
  std::uint64_t window = writer.pending;
  store_big_endian64(out + base, window);
  // Places a code, moved to the top of `code_at_top` (at most 57 bits), at bit `at`.
  const auto put = [&](std::uint64_t at, std::uint64_t code_at_top) {
    const std::size_t byte = at >> 3;
    const std::size_t behind = byte - base;  // whole bytes the stores before have written
    window = behind < 8 ? window << (8 * behind) : 0;
    base = byte;
    window |= code_at_top >> (at & 7);
    store_big_endian64(out + byte, window);
  };
  std::uint64_t bit = writer.position * 8 + std::uint64_t(writer.pending_count);
  std::uint64_t skip = 0;  // samples not to visit in the first word
  if (first_row == 0) {
    put(bit, std::uint64_t(packed[0]) << 56);  // the first sample, as it is
    bit += 8;
    skip = 1;
  }
  std::uint64_t extra = bit - 2 * skip;
  std::int32_t rank0_offset = list_count_at(model, 0) - std::int32_t(skip);
  auto rank0 = std::uint8_t(literal_at_rank0(model));

  for (int word = 0; word < kBandSamples; word += 64) {
    const std::uint8_t* const symbols = packed + word;
    std::uint64_t others = kernels::bytes_unequal(symbols, rank0) & ~skip;
    skip = 0;
    // Within the word, from its own first sample on.
    std::uint64_t word_extra = extra + 2 * std::uint64_t(word);
    std::int32_t word_rank0_offset = rank0_offset + word;
    while (others != 0) {
      const int j = std::countr_zero(others);
      others &= others - 1;
      const int symbol = symbols[j] << 3;
      const std::int32_t rank = model.rank_of[symbols[j]];
      // The count at rank 0 goes to the list for the comparison at rank 1
      // and for a move or an escape, rather than being chosen with a branch
      // that would follow no pattern.
      list_count_at(model, 0) = j + word_rank0_offset;
      if (rank > 0) [[likely]] {
        put(2 * std::uint64_t(j) + word_extra, kRankCodesAtTop[std::size_t(rank)]);
        word_extra += kRankCodeBitsBeyondTwo[std::size_t(rank)];
        const std::int32_t count = ++list_count_at(model, rank);
        const std::int32_t ahead = list_count_at(model, rank - 1);
        --word_rank0_offset;
        if (ahead >= count) [[likely]]
          continue;
        // It passes the symbol ahead: the general move, on the counts the
        // list now holds, the one at rank 0 included.
        --list_count_at(model, rank);
        list_bump_rank(model, rank);
      } else {
        // A symbol not listed yet: the escape and its literal.
        const std::int32_t escape = model.length;
        list_add_symbol(model, symbol);
        const std::uint64_t code_end =
            2 * std::uint64_t(j) + word_extra + kRankCodeBitsBeyondTwo[std::size_t(escape)] + 2;
        put(2 * std::uint64_t(j) + word_extra, kRankCodesAtTop[std::size_t(escape)]);
        put(code_end, std::uint64_t(symbol >> 3) << (64 - kLiteralBits));
        word_extra += kRankCodeBitsBeyondTwo[std::size_t(escape)] + kLiteralBits;
        list_bump_rank(model, escape);
      }
      // After a move or an escape the count at rank 0 is the list's, which
      // may now be another symbol's.
      word_rank0_offset = list_count_at(model, 0) - j - 1;
      if (literal_at_rank0(model) == rank0) continue;
      // A new symbol at rank 0: the rest of this word is looked at again.
      rank0 = std::uint8_t(literal_at_rank0(model));
      others = kernels::bytes_unequal(symbols, rank0) & (~std::uint64_t{0} << j << 1);
    }
    extra = word_extra - 2 * std::uint64_t(word);
    rank0_offset = word_rank0_offset - word;
  }
  list_count_at(model, 0) = kBandSamples + rank0_offset;
  bit = 2 * std::uint64_t(kBandSamples) + extra;

  writer.position = bit >> 3;
  const std::size_t behind = writer.position - base;
  writer.pending = behind < 8 ? window << (8 * behind) : 0;
  writer.pending_count = int(bit & 7);
}

// write_symbols within the writer's room: straight to the output where a band
// of the longest codes fits, else through a band-sized buffer of its own, of
// which only the bytes within the room are kept. Past the room, the stream is
// only counted.
inline void write_band(const std::uint8_t* packed, int first_row, SymbolList& model, BitWriter& writer) {
  if (writer.capacity >= kBandWorstBytes && writer.position <= writer.capacity - kBandWorstBytes) [[likely]] {
    write_symbols(packed, first_row, model, writer);
    return;
  }
  std::uint8_t spill[kBandWorstBytes];
  BitWriter band = bit_writer(spill, sizeof spill);
  band.pending = writer.pending;
  band.pending_count = writer.pending_count;
  write_symbols(packed, first_row, model, band);
  if (writer.position < writer.capacity) {
    std::memcpy(writer.output + writer.position, spill, std::min(band.position, writer.capacity - writer.position));
  }
  writer.position += band.position;
  writer.pending = band.pending;
  writer.pending_count = band.pending_count;
}

}  // namespace rankpic
