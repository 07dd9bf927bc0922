// Rank codes written by the format's rule itself: a "11" continue group for
// every three ranks, then the rest in two bits. Unlike the encoder's table,
// this writes any rank, past the longest a valid stream holds too, which is
// what damaged streams are made of.
#pragma once

#include "codec/bit_writer.h"
#include "codec/rank_code.h"

namespace rankpic::test_support {

inline void put_rank_by_rule(BitWriter& writer, int rank) {
  for (int group = 0; group < rank / 3; ++group) put_bits(writer, kContinueGroup, 2);
  put_bits(writer, std::uint32_t(rank % 3), 2);
}

}  // namespace rankpic::test_support
