#include "codec/bit_stream.h"

namespace rankpic {

void flush_bits(BitStream& stream) {
  while (stream.bit_count > 0) {
    stream.output[stream.position++] = static_cast<std::uint8_t>(stream.bit_buffer >> 56);
    stream.bit_buffer <<= 8;
    stream.bit_count -= 8;
  }
  stream.bit_buffer = 0;
  stream.bit_count = 0;
}

BitStream refill_bits_near_end(BitStream stream) {
  while (stream.bit_count <= 56) {
    const std::uint64_t byte = stream.position < stream.size ? stream.input[stream.position] : 0;
    stream.bit_buffer |= byte << (56 - stream.bit_count);
    stream.position += 1;
    stream.bit_count += 8;
  }
  return stream;
}

}  // namespace rankpic
