// The decoder for one plane, in two stages, the encoder's in reverse:
//
//   read_symbols  serial: reads a band's symbols through the rank code;
//   rebuild_rows  data-parallel: rebuilds the band's samples from them.
//
// Symbols pass between the stages packed in a byte each, as the encoder's
// stages pass them (codec/plane_encoder.h).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/bit_reader.h"
#include "codec/image_buffer.h"
#include "codec/kernels.h"
#include "codec/plane_encoder.h"
#include "codec/rank_code.h"
#include "codec/status.h"

namespace rankpic {

// Two short rank codes read with one look-up. Reading a code waits for the
// one before it to be taken off the bit buffer (a shift by a length loaded
// from a table), and that chain, not the work on the model, sets the pace of a
// decoder; taking two codes per look-up halves it. For each value of the next
// kPairIndexBits bits: the two ranks, the bits both codes take, and the larger
// rank, which a caller compares with the list length. Where those bits do not
// hold two whole codes, the larger rank is kFourGroups, above any list.
struct RankPair {
  std::uint8_t first;
  std::uint8_t second;
  std::uint8_t larger;  // max(first, second), or kFourGroups: not two whole codes
  std::uint8_t bits;
};
inline constexpr int kPairIndexBits = 10;

// The most rank-0 codes read at once: 32 bits, which leave enough of the 44
// a refill guarantees for the pair look-up after them.
inline constexpr int kLongestRun = 16;
static_assert(kLongestRankCodeBits - 2 * kLongestRun >= kPairIndexBits);

inline constexpr std::array<RankPair, 1 << kPairIndexBits> kRankPairs = [] {
  std::array<RankPair, 1 << kPairIndexBits> pairs{};
  for (int index = 0; index < (1 << kPairIndexBits); ++index) {
    pairs[std::size_t(index)] = {0, 0, kFourGroups, 0};
    const int bits = index << (16 - kPairIndexBits);  // left-aligned in 16 bits
    const RankStep first = kRankSteps[std::size_t(bits >> 8)];
    if (first.rank == kFourGroups) continue;
    const RankStep second = kRankSteps[std::size_t((bits << first.bits) >> 8) & 0xFF];
    if (second.rank == kFourGroups || first.bits + second.bits > kPairIndexBits) continue;
    pairs[std::size_t(index)] = {first.rank, second.rank, std::max(first.rank, second.rank),
                                 std::uint8_t(first.bits + second.bits)};
  }
  return pairs;
}();
static_assert(kRankPairs[0b00'01'000000].first == 0 && kRankPairs[0b00'01'000000].second == 1);
static_assert(kRankPairs[0b1101'111110].larger == 8 && kRankPairs[0b1101'111110].bits == 10);
static_assert(kRankPairs[0b1101'111111].larger == kFourGroups);

// Reads the symbols of rows [first_row, first_row + kBandRows) into `packed`
// (kPackedBandBytes), one byte per sample as the encoder packs them (the first sample of a plane
// as it is). Inline, for a caller whose model and reader are locals, as with
// write_symbols.
//
// Past the end of the input only zero bits remain, and they decode without
// error to the end of the picture, which the stream then fails to reach.
// Stopping at the next band makes a cut-short or tiny input cost a band, not a
// whole picture; any later error would have been reported as this one.
inline Status read_symbols(int first_row, RankModel& model, BitReader& reader, std::uint8_t* packed) {
  int i = 0;
  if (first_row == 0) {
    packed[0] = std::uint8_t(get_bits(reader, 8));
    int symbol = 0;
    for (i = 1; i < kImageWidth; ++i) {
      if (Status status = decode_symbol(model, reader, symbol); status != Status::ok) return status;
      if (symbol & kUpperFlag) return read_past_end(reader) ? Status::stream_ends_early : Status::upper_in_first_row;
      packed[i] = std::uint8_t(symbol >> 3);
    }
  } else if (read_past_end(reader)) {
    return Status::stream_ends_early;
  }
  std::uint64_t top = top_of(model) * kEveryByte;
  // Until a symbol is listed, rank 0 is the escape: no runs.
  int longest_run = model.known_symbols > 0 ? kLongestRun : 0;
  while (i < kBandSamples) {
    if (reader.ready_count < kLongestRankCodeBits) refill_bits(reader);
    // A run of rank-0 codes, "00" each, all of the same symbol, since a symbol
    // bumped at rank 0 stays there; often none. Taken without a branch, whose
    // outcome would be a coin toss: the symbol is written to the longest run's
    // bytes whatever the run, and what follows overwrites the rest (the slack
    // at the end of the band takes what falls past it).
    const int run = std::min({int(std::countl_zero(reader.ready)) >> 1, longest_run, kBandSamples - i});
    std::memcpy(packed + i, &top, 8);
    std::memcpy(packed + i + 8, &top, 8);
    model_count_at(model, 0) += run;
    skip_bits(reader, 2 * run);
    i += run;
    if (i == kBandSamples) break;
    // Then two symbols at once where the next bits hold two short codes of
    // listed ranks, as they mostly do; anything else goes through
    // decode_symbol. At least 44 - 2 * kLongestRun bits are left for the look-up.
    const RankPair pair = kRankPairs[reader.ready >> (64 - kPairIndexBits)];
    if (pair.larger < model.known_symbols && i + 1 < kBandSamples) [[likely]] {
      skip_bits(reader, pair.bits);
      packed[i] = std::uint8_t(model_take(model, pair.first) >> 3);
      packed[i + 1] = std::uint8_t(model_take(model, pair.second) >> 3);
      i += 2;
    } else {
      int symbol = 0;
      if (Status status = decode_symbol(model, reader, symbol); status != Status::ok) [[unlikely]] {
        return status;
      }
      packed[i] = std::uint8_t(symbol >> 3);
      i += 1;
      longest_run = kLongestRun;
    }
    top = std::uint64_t(model.symbol_at[0] >> 3) * kEveryByte;
  }
  return Status::ok;
}

// Rebuilds rows [first_row, first_row + kBandRows) of `plane` from their packed
// symbols; the rows above must be rebuilt already.
void rebuild_rows(std::uint8_t* plane, int first_row, const std::uint8_t* packed, Kernels kernels = best_kernels());

// Both stages over a whole plane, band by band.
Status decode_plane(std::uint8_t* plane, RankModel& model, BitReader& reader, Kernels kernels = best_kernels());

}  // namespace rankpic
