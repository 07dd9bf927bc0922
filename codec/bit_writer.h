// Writes bit fields most significant bit first, packed with no alignment
// (docs/FORMAT.md, "Bits").
//
//   put_bits(1, 2) put_bits(3, 2) put_bits(42, 6) put_bits(255, 8) flush_bits
//   bits  01 11 101010 11111111 + fill 000000   bytes 0x7A 0xBF 0xC0
//
// Up to 31 bits wait in a register and go out four bytes at a time; flush_bits
// writes what is left, zero-filled to whole bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rankpic {

inline void store_big_endian32(std::uint8_t* bytes, std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(bytes, &word, 4);
}

inline void store_big_endian64(std::uint8_t* bytes, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  std::memcpy(bytes, &word, 8);
}

struct BitWriter {
  std::uint64_t pending = 0;       // bits not yet stored, left-aligned: the oldest is bit 63
  int pending_count = 0;           // how many, 0 to 31 between calls
  std::uint8_t* output = nullptr;  // whole bytes go to output[position]
  std::size_t position = 0;        // bytes stored so far
  // The bytes output[0 .. capacity) may be written. A coder that skips runs
  // of zero bits without storing them (write_symbols) zero-fills the room
  // ahead first: output[zeroed .. capacity) has not been, and
  // output[position + 1 .. zeroed) holds zeros. 0: no room is known, and
  // every bit goes through put_bits.
  std::size_t capacity = 0;
  std::size_t zeroed = 0;
};

inline BitWriter bit_writer(std::uint8_t* output, std::size_t capacity = 0) {
  return BitWriter{.output = output, .capacity = capacity};
}

// Appends the n low bits of value, most significant first. n is 1 to 32 and
// value must be below 2^n: nothing masks it.
inline void put_bits(BitWriter& writer, std::uint64_t value, int n) {
  writer.pending_count += n;
  writer.pending |= value << (64 - writer.pending_count);
  if (writer.pending_count >= 32) {
    store_big_endian32(writer.output + writer.position, static_cast<std::uint32_t>(writer.pending >> 32));
    writer.position += 4;
    writer.pending <<= 32;
    writer.pending_count -= 32;
  }
}

// Appends n zero bits, any number of them.
inline void put_zero_bits(BitWriter& writer, int n) {
  writer.pending_count += n;
  while (writer.pending_count >= 32) {
    store_big_endian32(writer.output + writer.position, static_cast<std::uint32_t>(writer.pending >> 32));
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
