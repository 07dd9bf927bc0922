/*
 * Out-of-line writer flush and near-end reader load for the bit stream.
 */
#include "codec/bit_stream.h"

namespace rankpic {

void flush_bits(BitStream& stream) {
  // One byte goes out per eight pending bits or part of them: 3 pending bits write one byte,
  // zero-filled below.
  while (stream.bit_count > 0) {
    stream.output[stream.position++] = static_cast<std::uint8_t>(stream.bit_buffer >> 56);
    stream.bit_buffer <<= 8;
    stream.bit_count -= 8;
  }
  stream.bit_buffer = 0;
  stream.bit_count = 0;
}

std::uint64_t load_big_endian64_near_end(const std::uint8_t* input, std::size_t position, std::size_t size) {
  std::uint64_t word = 0;
  for (std::size_t i = position; i < position + 8; ++i) word = (word << 8) | (i < size ? input[i] : 0u);
  return word;
}

}  // namespace rankpic
