// The closed-loop predictive coder for one plane of kPlaneSize samples.
//
// Compressed file: no header, one bit stream across all three planes.
//   plane 0: first sample, 8 raw bits; kPlaneSize - 1 symbol codes in raster order
//   plane 1: the same, starting wherever plane 0 ended (no byte alignment)
//   plane 2: the same
//   fill:    0 to 7 zero bits completing the last byte; anything after is ignored
//
// A symbol is q + 256 * d: q the residual with its three low bits cleared
// (0, 8, ..., 248), d the predictor (0 the left sample, 1 the one above).
// The plane is one line of 256000 samples: the left neighbour of a row's first
// sample is the last sample of the row above. Row 0 always predicts from the left.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "codec/bit_reader.h"
#include "codec/bit_writer.h"
#include "codec/image_buffer.h"
#include "codec/rank_code.h"
#include "codec/status.h"

namespace rankpic {

inline constexpr int kResidualMask = 0xF8;  // 11111000: the five high bits of a residual
inline constexpr int kUpperFlag = 256;      // symbol bit 8: predicted from the sample above

// Returns the quantized residual of `current` against `predictor` and replaces
// `current` with its reconstruction, predictor + q modulo 256.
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

void encode_plane(std::uint8_t* plane, RankModel& model, BitWriter& writer);
Status decode_plane(std::uint8_t* plane, RankModel& model, BitReader& reader);

}  // namespace rankpic
