/*
 * Out-of-line parts of the bit writer: a word store clipped at capacity, and the flush that
 * empties the pending bits one byte at a time.
 */
#include "codec/bit_writer.h"

namespace rankpic {

void store_big_endian32_bounded(std::uint8_t* output, std::size_t position, std::size_t capacity, std::uint32_t word) {
  for (int k = 0; k < 4; ++k) {
    if (position + std::size_t(k) < capacity) output[position + std::size_t(k)] = std::uint8_t(word >> (24 - 8 * k));
  }
}

void flush_bits(BitWriter& writer) {
  while (writer.pending_count > 0) {
    if (writer.position < writer.capacity)
      writer.output[writer.position] = static_cast<std::uint8_t>(writer.pending >> 56);
    // Advanced even when the byte is not stored, so position still gives the whole stream's
    // length.
    ++writer.position;
    writer.pending <<= 8;
    writer.pending_count -= 8;
  }
  writer.pending = 0;
  writer.pending_count = 0;
}

}  // namespace rankpic
