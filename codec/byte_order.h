// Every load and store of stream bytes, and of words whose bytes stand for
// something in order (four ranks, eight symbols), goes through these: their
// meaning is fixed by the byte order they name, whatever the host's.
// Compilers turn each into one load or store and at most one byte swap.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace rankpic {

namespace byte_order_detail {

template <typename Word>
inline Word swap_bytes(Word word) {
#if defined(__wasm_simd128__)
  // WebAssembly has no byte-swap instruction: compilers spell one out in a
  // dozen shifts, masks and ORs, where one byte shuffle of a register does it.
  if constexpr (sizeof(Word) == 8) {
    const v128_t v = wasm_i64x2_splat(std::int64_t(word));
    return Word(wasm_i64x2_extract_lane(wasm_i8x16_shuffle(v, v, 7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0), 0));
  } else {
    const v128_t v = wasm_i32x4_splat(std::int32_t(word));
    return Word(wasm_i32x4_extract_lane(wasm_i8x16_shuffle(v, v, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0), 0));
  }
#else
  if constexpr (sizeof(Word) == 4) {
    return __builtin_bswap32(word);
  } else {
    return __builtin_bswap64(word);
  }
#endif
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
