// Every load and store of stream bytes, and of words whose bytes stand for
// something in order (four ranks, eight symbols), goes through these: their
// meaning is fixed by the byte order they name, whatever the host's.
// Compilers turn each into one load or store and at most one byte swap.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace rankpic {

namespace byte_order_detail {

template <typename Word>
constexpr Word swap_bytes(Word word) {
  if constexpr (sizeof(Word) == 4) {
    return __builtin_bswap32(word);
  } else {
    return __builtin_bswap64(word);
  }
}

template <typename Word, std::endian kOrder>
inline Word load(const std::uint8_t* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return std::endian::native == kOrder ? word : swap_bytes(word);
}

template <typename Word, std::endian kOrder>
inline void store(std::uint8_t* bytes, Word word) {
  if constexpr (std::endian::native != kOrder) word = swap_bytes(word);
  std::memcpy(bytes, &word, sizeof word);
}

}  // namespace byte_order_detail

// The first byte the most significant: the stream's order (docs/FORMAT.md, section 2).
inline std::uint32_t load_big_endian32(const std::uint8_t* bytes) {
  return byte_order_detail::load<std::uint32_t, std::endian::big>(bytes);
}
inline std::uint64_t load_big_endian64(const std::uint8_t* bytes) {
  return byte_order_detail::load<std::uint64_t, std::endian::big>(bytes);
}
inline void store_big_endian32(std::uint8_t* bytes, std::uint32_t word) {
  byte_order_detail::store<std::uint32_t, std::endian::big>(bytes, word);
}
inline void store_big_endian64(std::uint8_t* bytes, std::uint64_t word) {
  byte_order_detail::store<std::uint64_t, std::endian::big>(bytes, word);
}

// The first byte the least significant: byte k of memory is bits 8k .. 8k + 7
// of the word, as the coders' packed bytes are numbered.
inline std::uint32_t load_little_endian32(const std::uint8_t* bytes) {
  return byte_order_detail::load<std::uint32_t, std::endian::little>(bytes);
}
inline std::uint64_t load_little_endian64(const std::uint8_t* bytes) {
  return byte_order_detail::load<std::uint64_t, std::endian::little>(bytes);
}
inline void store_little_endian32(std::uint8_t* bytes, std::uint32_t word) {
  byte_order_detail::store<std::uint32_t, std::endian::little>(bytes, word);
}
inline void store_little_endian64(std::uint8_t* bytes, std::uint64_t word) {
  byte_order_detail::store<std::uint64_t, std::endian::little>(bytes, word);
}

}  // namespace rankpic
