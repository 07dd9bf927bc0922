// Writes bit fields most significant bit first, packed with no alignment
// (docs/FORMAT.md, section 2).
//
//   put_bits(1, 2) put_bits(3, 2) put_bits(42, 6) put_bits(255, 8) flush_bits
//   bits  01 11 101010 11111111 + fill 000000   bytes 0x7A 0xBF 0xC0
//
// Up to 31 bits wait in a register and go out four bytes at a time; flush_bits
// writes what is left, zero-filled to whole bytes. The output is bounded:
// bytes past `capacity` are counted in `position` and not stored, so that a
// caller learns the whole stream's length from a buffer too short for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/byte_order.h"

namespace rankpic {

struct BitWriter {
  std::uint64_t pending = 0;       // bits not yet stored, left-aligned: the oldest is bit 63
  int pending_count = 0;           // how many, 0 to 31 between calls
  std::uint8_t* output = nullptr;  // whole bytes go to output[position]
  std::size_t position = 0;        // bytes of the stream so far, stored or not
  // The bytes output[0 .. capacity) may be written. A coder that skips runs
  // of zero bits without storing them (write_symbols) zero-fills the room
  // ahead first: output[zeroed .. capacity) has not been, and
  // output[position + 1 .. zeroed) holds zeros.
  std::size_t capacity = 0;
  std::size_t zeroed = 0;
};

inline BitWriter bit_writer(std::uint8_t* output, std::size_t capacity) {
  return BitWriter{.output = output, .capacity = capacity};
}

// Stores the bytes of `word` that lie below `capacity`, from `position` on.
// Out of line and rare: only the last word before the end of the room.
void store_big_endian32_bounded(std::uint8_t* output, std::size_t position, std::size_t capacity, std::uint32_t word);

// Appends the n low bits of value, most significant first. n is 1 to 32 and
// value must be below 2^n: nothing masks it.
inline void put_bits(BitWriter& writer, std::uint64_t value, int n) {
  writer.pending_count += n;
  writer.pending |= value << (64 - writer.pending_count);
  if (writer.pending_count >= 32) {
    const auto word = static_cast<std::uint32_t>(writer.pending >> 32);
    if (writer.position + 4 <= writer.capacity) [[likely]] {
      store_big_endian32(writer.output + writer.position, word);
    } else {
      store_big_endian32_bounded(writer.output, writer.position, writer.capacity, word);
    }
    writer.position += 4;
    writer.pending <<= 32;
    writer.pending_count -= 32;
  }
}

// Writes the pending bits followed by zero bits up to the next byte boundary.
void flush_bits(BitWriter& writer);

// Stream length so far in bits, pending ones included.
inline std::size_t bits_written(const BitWriter& writer) { return writer.position * 8 + writer.pending_count; }

}  // namespace rankpic
