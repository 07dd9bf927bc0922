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

#if RANKPIC_X86_KERNELS
#include <immintrin.h>
#endif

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

// Bit j set where bytes[j] differs from `value`, for the 64 bytes from `bytes`.
// Eight bytes a step: a byte that is not zero after the XOR gets its top bit
// set, and one multiplication gathers the eight top bits, byte k to bit k.
inline std::uint64_t bytes_unequal_portable(const std::uint8_t* bytes, std::uint8_t value) {
  std::uint64_t unequal = 0;
  for (int j = 0; j < 64; j += 8) {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t word;
      std::memcpy(&word, bytes + j, 8);
      word ^= value * kEveryByte;
      constexpr std::uint64_t kLow7 = 0x7F7F'7F7F'7F7F'7F7F;
      const std::uint64_t top_bits = (((word & kLow7) + kLow7) | word) & ~kLow7;
      unequal |= ((top_bits * 0x0002'0408'1020'4081) >> 56) << j;
    } else {
      for (int k = 0; k < 8; ++k) unequal |= std::uint64_t(bytes[j + k] != value) << (j + k);
    }
  }
  return unequal;
}

inline std::uint64_t bytes_unequal(const std::uint8_t* bytes, std::uint8_t value) {
#if RANKPIC_X86_KERNELS
  const __m128i pattern = _mm_set1_epi8(char(value));
  std::uint64_t equal = 0;
  for (int j = 0; j < 64; j += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j));
    equal |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, pattern)))) << j;
  }
  return ~equal;
#else
  return bytes_unequal_portable(bytes, value);
#endif
}

// The longest a band's codes can be: every symbol at the longest rank code,
// every literal, the first sample, and the eight bytes a store takes.
inline constexpr std::size_t kBandWorstBytes =
    (std::size_t{kBandSamples} * kLongestRankCodeBits + kMaxSymbols * kLiteralBits + 8) / 8 + 8;

// Sends a band's packed symbols, the first sample too for the first band.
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
//   other symbols: the count at rank 0 before sample j is j + `top_offset`,
//   and each other symbol lowers the offset by one.
inline void write_symbols(const std::uint8_t* packed, int first_row, RankModel& model, BitWriter& writer) {
  if (writer.capacity < kBandWorstBytes || writer.position > writer.capacity - kBandWorstBytes) [[unlikely]] {
    // Too close to the end of the room for 8-byte stores: symbol by symbol.
    int i = 0;
    if (first_row == 0) put_bits(writer, packed[i++], 8);
    for (; i < kBandSamples; ++i) encode_symbol(model, writer, packed[i] << 3);
    return;
  }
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
  std::int32_t top_offset = model_count_at(model, 0) - std::int32_t(skip);
  auto top = std::uint8_t(top_of(model));

  for (int word = 0; word < kBandSamples; word += 64) {
    const std::uint8_t* const symbols = packed + word;
    std::uint64_t others = bytes_unequal(symbols, top) & ~skip;
    skip = 0;
    // Within the word, from its own first sample on.
    std::uint64_t word_extra = extra + 2 * std::uint64_t(word);
    std::int32_t word_top_offset = top_offset + word;
    while (others != 0) {
      const int j = std::countr_zero(others);
      others &= others - 1;
      const int symbol = symbols[j] << 3;
      const std::int32_t rank = model.rank_of[symbols[j]];
      // The count at rank 0 goes to the model for the comparison at rank 1
      // and for a move or an escape, rather than being chosen with a branch
      // that would follow no pattern.
      model_count_at(model, 0) = j + word_top_offset;
      if (rank > 0) [[likely]] {
        put(2 * std::uint64_t(j) + word_extra, kRankCodesAtTop[std::size_t(rank)]);
        word_extra += kRankCodeBitsBeyondTwo[std::size_t(rank)];
        const std::int32_t count = ++model_count_at(model, rank);
        const std::int32_t ahead = model_count_at(model, rank - 1);
        --word_top_offset;
        if (ahead >= count) [[likely]]
          continue;
        // It passes the symbol ahead: the general move, on the counts the
        // model now holds, the one at rank 0 included.
        --model_count_at(model, rank);
        model_bump_rank(model, rank);
      } else {
        // A symbol not listed yet: the escape and its literal.
        const std::int32_t escape = model.known_symbols;
        model_add_symbol(model, symbol);
        const std::uint64_t code_end =
            2 * std::uint64_t(j) + word_extra + kRankCodeBitsBeyondTwo[std::size_t(escape)] + 2;
        put(2 * std::uint64_t(j) + word_extra, kRankCodesAtTop[std::size_t(escape)]);
        put(code_end, std::uint64_t(symbol >> 3) << (64 - kLiteralBits));
        word_extra += kRankCodeBitsBeyondTwo[std::size_t(escape)] + kLiteralBits;
        model_bump_rank(model, escape);
      }
      // After a move or an escape the count at rank 0 is the model's, which
      // may now be another symbol's.
      word_top_offset = model_count_at(model, 0) - j - 1;
      if (top_of(model) == top) continue;
      // A new symbol at rank 0: the rest of this word is looked at again.
      top = std::uint8_t(top_of(model));
      others = bytes_unequal(symbols, top) & (~std::uint64_t{0} << j << 1);
    }
    extra = word_extra - 2 * std::uint64_t(word);
    top_offset = word_top_offset - word;
  }
  model_count_at(model, 0) = kBandSamples + top_offset;
  bit = 2 * std::uint64_t(kBandSamples) + extra;

  writer.position = bit >> 3;
  const std::size_t behind = writer.position - base;
  writer.pending = behind < 8 ? window << (8 * behind) : 0;
  writer.pending_count = int(bit & 7);
}

// Both stages over a whole plane, band by band.
void encode_plane(std::uint8_t* plane, RankModel& model, BitWriter& writer, Kernels kernels = best_kernels());

}  // namespace rankpic
