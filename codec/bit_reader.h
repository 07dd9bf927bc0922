// Reads bit fields most significant bit first, as the bit writer packs them.
//
// The reader keeps 56 or more bits ready after a refill. Past the end of the
// input it reads zero bits and carries on: the end is decided by comparing the
// bits consumed with the input's length, which the symbol and picture decoders do
// where a symbol or the picture completes. Zero bits can neither loop nor
// reach outside any table, so nothing in between needs to look.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/byte_order.h"

namespace rankpic {

struct BitReader {
  std::uint64_t ready = 0;  // bits taken in and not yet used, left-aligned: the next is bit 63
  int ready_count = 0;      // how many of the top bits of `ready` are valid
  const std::uint8_t* input = nullptr;
  std::size_t size = 0;      // input length in bytes
  std::size_t position = 0;  // bytes taken in, zeros past the end too
};

inline BitReader bit_reader(const std::uint8_t* input, std::size_t size) {
  return BitReader{.input = input, .size = size};
}

// The eight bytes from `position` on as a big-endian word, zero past `size`
// (position may lie past it). Out of line and rare, and it takes no reader, so
// a decoding loop can keep the reader's fields in registers.
std::uint64_t load_big_endian64_near_end(const std::uint8_t* input, std::size_t position, std::size_t size);

// The same for any position: a plain load where eight bytes are there.
inline std::uint64_t load_big_endian64_zero_past(const std::uint8_t* input, std::size_t position, std::size_t size) {
  return size >= 8 && position <= size - 8 ? load_big_endian64(input + position)
                                           : load_big_endian64_near_end(input, position, size);
}

// Tops the ready bits up to at least 56. Bits below ready_count may already
// hold the next input bytes; they are ORed again in the same place, harmlessly.
inline void refill_bits(BitReader& reader) {
  const std::uint64_t word = load_big_endian64_zero_past(reader.input, reader.position, reader.size);
  reader.ready |= word >> reader.ready_count;
  reader.position += (63 - reader.ready_count) >> 3;
  reader.ready_count |= 56;
}

inline void skip_bits(BitReader& reader, int n) {
  reader.ready <<= n;
  reader.ready_count -= n;
}

// Returns the next n bits (1 to 56), the first one read as the most significant.
inline std::uint32_t get_bits(BitReader& reader, int n) {
  if (reader.ready_count < n) refill_bits(reader);
  const auto value = static_cast<std::uint32_t>(reader.ready >> (64 - n));
  skip_bits(reader, n);
  return value;
}

inline std::size_t bits_read(const BitReader& reader) { return reader.position * 8 - reader.ready_count; }

// True once the reader has handed out a bit that lies past the end of its input.
inline bool read_past_end(const BitReader& reader) { return bits_read(reader) > reader.size * 8; }

}  // namespace rankpic
