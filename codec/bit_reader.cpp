/*
 * Assembles a refill's word byte by byte where eight whole input bytes are not there.
 */
#include "codec/bit_reader.h"

namespace rankpic {

std::uint64_t load_big_endian64_near_end(const std::uint8_t* input, std::size_t position, std::size_t size) {
  std::uint64_t word = 0;
  for (std::size_t i = position; i < position + 8; ++i) word = (word << 8) | (i < size ? input[i] : 0u);
  return word;
}

}  // namespace rankpic
