// Bit fields packed into bytes, most significant bit first, with no alignment
// anywhere: a field may straddle any number of byte boundaries.
//
//   put_bits(1, 2) put_bits(3, 2) put_bits(42, 6) put_bits(255, 8) flush_bits
//   bits  01 11 101010 11111111 + fill 000000   bytes 0x7A 0xBF 0xC0
//
// The writer keeps up to 31 pending bits and stores them four bytes at a time;
// flush_bits writes what is pending, zero-filled to whole bytes.
//
// The reader keeps 56 or more bits ready after a refill. Past the end of the
// input it reads zero bits and carries on: the end is decided by comparing the
// bits consumed with the input's length, which the symbol and image decoders do
// where a symbol or the picture completes. Zero bits can neither loop nor
// reach outside any table, so nothing in between needs to look.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rankpic {

// Big-endian loads and stores of whole words, whatever the machine's byte order.
inline std::uint64_t load_big_endian64(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
}

inline void store_big_endian32(std::uint8_t* bytes, std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(bytes, &word, 4);
}

struct BitStream {
  std::uint64_t bit_buffer = 0;         // pending bits, left-aligned: the oldest is bit 63
  int bit_count = 0;                    // number of pending bits at the top of bit_buffer
  std::uint8_t* output = nullptr;       // writing: bytes go to output[position]
  const std::uint8_t* input = nullptr;  // reading
  std::size_t size = 0;                 // reading: input length in bytes
  std::size_t position = 0;             // bytes written, or bytes taken in (zeros past the end too)
};

inline BitStream bit_writer(std::uint8_t* output) { return BitStream{.output = output}; }
inline BitStream bit_reader(const std::uint8_t* input, std::size_t size) {
  return BitStream{.input = input, .size = size};
}

// Appends the n low bits of value, most significant first. n is 1 to 32 and
// value must be below 2^n: nothing masks it.
inline void put_bits(BitStream& stream, std::uint64_t value, int n) {
  stream.bit_count += n;
  stream.bit_buffer |= value << (64 - stream.bit_count);
  if (stream.bit_count >= 32) {
    store_big_endian32(stream.output + stream.position, static_cast<std::uint32_t>(stream.bit_buffer >> 32));
    stream.position += 4;
    stream.bit_buffer <<= 32;
    stream.bit_count -= 32;
  }
}

// Writes the pending bits followed by zero bits up to the next byte boundary.
void flush_bits(BitStream& stream);

// Stream length so far in bits, pending ones included.
inline std::size_t bits_written(const BitStream& stream) { return stream.position * 8 + stream.bit_count; }

// The eight bytes from `position` on as a big-endian word, zero past `size`
// (position may lie past it). Out of line and rare, and it takes no stream, so
// a decoding loop can keep the stream's fields in registers.
std::uint64_t load_big_endian64_near_end(const std::uint8_t* input, std::size_t position, std::size_t size);

// Tops the pending bits up to at least 56. Bits below bit_count may already
// hold the next input bytes; they are ORed again in the same place, harmlessly.
inline void refill_bits(BitStream& stream) {
  const std::uint64_t word = stream.size >= 8 && stream.position <= stream.size - 8
                                 ? load_big_endian64(stream.input + stream.position)
                                 : load_big_endian64_near_end(stream.input, stream.position, stream.size);
  stream.bit_buffer |= word >> stream.bit_count;
  stream.position += (63 - stream.bit_count) >> 3;
  stream.bit_count |= 56;
}

inline void skip_bits(BitStream& stream, int n) {
  stream.bit_buffer <<= n;
  stream.bit_count -= n;
}

// Returns the next n bits (1 to 56), the first one read as the most significant.
inline std::uint32_t get_bits(BitStream& stream, int n) {
  if (stream.bit_count < n) refill_bits(stream);
  const auto value = static_cast<std::uint32_t>(stream.bit_buffer >> (64 - n));
  skip_bits(stream, n);
  return value;
}

inline std::size_t bits_read(const BitStream& stream) { return stream.position * 8 - stream.bit_count; }

// True once the reader has handed out a bit that lies past the end of its input.
inline bool read_past_end(const BitStream& stream) { return bits_read(stream) > stream.size * 8; }

}  // namespace rankpic
