// Which of 64 bytes differ from a value, eight bytes a step in a 64-bit word:
// a byte that is not zero after the XOR gets its top bit set, and one
// multiplication gathers the eight top bits, byte k to bit k. Inline, since
// the serial stages call it inside their loops.
#pragma once

#include <cstdint>

#include "codec/byte_order.h"

namespace rankpic::kernels::plain {

// Bit j set where bytes[j] differs from `value`, for the 64 bytes from `bytes`.
inline std::uint64_t bytes_unequal(const std::uint8_t* bytes, std::uint8_t value) {
  constexpr std::uint64_t kEveryByte = 0x0101'0101'0101'0101;
  constexpr std::uint64_t kLow7 = 0x7F7F'7F7F'7F7F'7F7F;
  std::uint64_t unequal = 0;
  for (int j = 0; j < 64; j += 8) {
    const std::uint64_t word = load_little_endian64(bytes + j) ^ (value * kEveryByte);
    const std::uint64_t top_bits = (((word & kLow7) + kLow7) | word) & ~kLow7;
    unequal |= ((top_bits * 0x0002'0408'1020'4081) >> 56) << j;
  }
  return unequal;
}

}  // namespace rankpic::kernels::plain
