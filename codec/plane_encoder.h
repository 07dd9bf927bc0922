// The standard encoder for one plane, in two stages (docs/FORMAT.md,
// "Symbols"):
//
//   find_symbols   data-parallel: rebuilds a band of rows and chooses each
//                  sample's predictor and residual;
//   write_symbols  serial: sends those symbols through the rank code.
//
// The first stage has no chain from one sample to the next. Every residual is
// a multiple of 8, so every rebuilt sample of a plane is congruent modulo 8 to
// the plane's first sample, and the truncated residual rebuilds the grid value
// just at or below the input sample whichever neighbour predicts it (the step
// above where that would wrap past 0). So the rebuilt sample depends on the
// input sample alone, and the choice and residual on it and its rebuilt
// neighbours: all of a row can be worked out at once.
//
// Between the stages a symbol is held in a byte, packed as symbol / 8 (bit 5
// the predictor, bits 0..4 the residual / 8); the first sample of a plane is
// held as it is.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/bit_writer.h"
#include "codec/image_buffer.h"
#include "codec/kernels.h"
#include "codec/rank_code.h"

namespace rankpic {

inline constexpr int kResidualMask = 0xF8;  // 11111000: the five high bits of a residual
inline constexpr int kUpperFlag = 256;      // symbol bit 8: predicted from the sample above
inline constexpr int kPackedUpperFlag = kUpperFlag >> 3;

// Returns the quantized residual of `current` against `predictor` and replaces
// `current` with its reconstruction, predictor + q modulo 256: the encoder's
// rule for one sample, against which the stages are checked.
//
// Truncating the residual rebuilds a sample 0 to 7 below its value. Where that
// would pass below 0 and wrap to the top of the range (2 after 5 would come back
// as 253, black after white as white), the next step up is taken instead, so the
// sample comes back 1 to 7 above its value. Decoders see only q and are unaffected.
inline int quantize_residual(std::uint8_t& current, std::uint8_t predictor) {
  const int sample = current;
  int q = (sample - predictor) & kResidualMask;
  if (((predictor + q) & 0xFF) > sample) q = (q + 8) & kResidualMask;
  current = static_cast<std::uint8_t>(predictor + q);
  return q;
}

// Rows are handed from stage to stage in bands of this many.
inline constexpr int kBandRows = 8;
inline constexpr int kBandSamples = kBandRows * kImageWidth;
inline constexpr int kPlaneBands = kImageHeight / kBandRows;
static_assert(kImageHeight % kBandRows == 0);

// Rebuilds rows [first_row, first_row + kBandRows) of `plane` in place and
// packs their symbols into `packed`, one byte per sample. The rows above must
// be rebuilt already, the band's rows still hold the input.
void find_symbols(std::uint8_t* plane, int first_row, std::uint8_t* packed, Kernels kernels = best_kernels());

// A band's packed symbols take kBandSamples bytes; the serial stages read
// and write whole words, up to kPackedSlack bytes past the end.
inline constexpr int kPackedSlack = 32;
inline constexpr int kPackedBandBytes = kBandSamples + kPackedSlack;

// Every byte of a word set to `byte`.
inline constexpr std::uint64_t kEveryByte = 0x0101'0101'0101'0101;

// The packed symbol at rank 0, or a value no packed symbol takes while the
// list is empty.
inline std::uint64_t top_of(const RankModel& model) {
  return model.known_symbols > 0 ? std::uint64_t(model.symbol_at[0] >> 3) : 0xFF;
}

// Sends a band's packed symbols, the first sample too for the first band.
// Inline, for a caller whose model and writer are locals that no store can
// reach: the loop then keeps them in registers and cache.
//
// Most symbols (two thirds to three quarters in photographs) are the one at
// rank 0, and mostly in runs: a run is found eight symbols a step, and costs
// its code bits, all zero, and one count, since a symbol bumped at rank 0
// stays there. Only the other symbols go through encode_symbol.
inline void write_symbols(const std::uint8_t* packed, int first_row, RankModel& model, BitWriter& writer) {
  int i = 0;
  if (first_row == 0) {
    put_bits(writer, packed[0], 8);  // the first sample, as it is
    i = 1;
  }
  std::uint64_t top = top_of(model) * kEveryByte;
  while (i < kBandSamples) {
    // The run of the rank-0 symbol among the next eight, found without a
    // branch, then the symbol after it in the same step.
    std::uint64_t word;
    std::memcpy(&word, packed + i, 8);
    const std::uint64_t differ = word ^ top;
    // The first byte in memory order that differs, 8 if none does.
    const int first_other =
        (std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ)) >> 3;
    const int run = std::min(first_other, kBandSamples - i);
    model_count_at(model, 0) += run;
    i += run;
    if (run == 8 || i == kBandSamples) [[unlikely]] {
      put_zero_bits(writer, 2 * run);
      continue;
    }
    const int symbol = packed[i] << 3;
    ++i;
    const std::int32_t rank = model.rank_of[std::size_t(symbol)];
    const std::uint64_t code = kRankCodeWords[std::size_t(rank) & 63];
    const int length = int(code & 0xFF);
    if (rank == kUnlisted || length > 16) [[unlikely]] {
      put_zero_bits(writer, 2 * run);
      encode_symbol(model, writer, symbol);
    } else {
      // The run's zero bits and the code in one go: at most 31 pending bits,
      // 16 of the run and 16 of the code fit the 64-bit buffer.
      writer.pending_count += 2 * run + length;
      writer.pending |= (code >> 8) << (64 - writer.pending_count);
      if (writer.pending_count >= 32) {
        store_big_endian32(writer.output + writer.position, static_cast<std::uint32_t>(writer.pending >> 32));
        writer.position += 4;
        writer.pending <<= 32;
        writer.pending_count -= 32;
      }
      model_bump_rank(model, rank);
    }
    top = std::uint64_t(model.symbol_at[0] >> 3) * kEveryByte;
  }
}

// Both stages over a whole plane, band by band.
void encode_plane(std::uint8_t* plane, RankModel& model, BitWriter& writer, Kernels kernels = best_kernels());

}  // namespace rankpic
