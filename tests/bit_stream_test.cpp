/*
 * Tests the single BitStream type in both roles. bit_writer packs fields most significant bit
 * first, flush_bits pads the last byte with zeros, and bit_reader over those bytes gives the same
 * fields back, then zeros past the end with a sticky past-end flag. pack drives the writing side,
 * and its result is trimmed to the stream's byte position after the optional flush.
 */
#include "codec/bit_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace rankpic {
namespace {

struct Field {
  std::uint32_t value;
  int width;
};

std::vector<std::uint8_t> pack(const std::vector<Field>& fields, bool flush = true) {
  // bit_writer takes no length here, so the vector is sized for at most four bytes per field plus
  // 64 spare.
  std::vector<std::uint8_t> bytes(64 + fields.size() * 4);
  BitStream stream = bit_writer(bytes.data());
  for (const Field& f : fields) put_bits(stream, f.value, f.width);
  if (flush) flush_bits(stream);
  bytes.resize(stream.position);
  return bytes;
}

TEST(BitStream, PacksMostSignificantBitFirst) {
  std::vector<std::uint8_t> bytes(8);
  BitStream stream = bit_writer(bytes.data());
  // The fields concatenate to 01 11 101010 11111111, 18 bits, which group as 01111010 10111111 11
  // and are padded with six zeros on flush: 0x7A, 0xBF, 0xC0.
  for (const Field f : {Field{1, 2}, Field{3, 2}, Field{42, 6}, Field{255, 8}}) put_bits(stream, f.value, f.width);
  EXPECT_EQ(bits_written(stream), 18u);
  flush_bits(stream);
  bytes.resize(stream.position);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x7A, 0xBF, 0xC0}));
}

TEST(BitStream, FlushFillsTheLastByteWithZeros) {
  const std::vector<std::pair<std::vector<Field>, std::vector<std::uint8_t>>> cases = {
      {{}, {}},                                // nothing pending: nothing written
      {{{0b101, 3}}, {0b1010'0000}},           // 3 pending: one byte, low 5 bits zero
      {{{0x7F, 7}, {0xFF, 8}}, {0xFF, 0xFE}},  // 8 bits with 7 pending: 15 bits, 2 bytes
      {{{0xFFFF'FFFF, 32}, {1, 1}}, {0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
  };
  for (const auto& [fields, want] : cases) EXPECT_EQ(pack(fields), want);
}

TEST(BitStream, ReadsBackWhatWasWrittenInAnyWidths) {
  std::mt19937 random(7);
  std::vector<Field> fields;
  for (int i = 0; i < 5000; ++i) {
    const int width = 1 + int(random() % 32);
    fields.push_back({std::uint32_t(random()) >> (32 - width), width});
  }
  const std::vector<std::uint8_t> bytes = pack(fields);
  BitStream stream = bit_reader(bytes.data(), bytes.size());
  for (const Field& f : fields) ASSERT_EQ(get_bits(stream, f.width), f.value) << "width " << f.width;
  EXPECT_FALSE(read_past_end(stream));
}

TEST(BitStream, ReadsZerosPastTheEndAndKnowsIt) {
  const std::vector<std::uint8_t> bytes = {0xFF, 0x81};
  BitStream stream = bit_reader(bytes.data(), bytes.size());
  EXPECT_EQ(get_bits(stream, 8), 0xFFu);
  EXPECT_EQ(get_bits(stream, 8), 0x81u);
  EXPECT_FALSE(read_past_end(stream));
  EXPECT_EQ(get_bits(stream, 1), 0u);
  EXPECT_TRUE(read_past_end(stream));
  // Once set, the flag stays set, and every further read returns zero however far past the end it
  // goes.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(get_bits(stream, 32), 0u);
  EXPECT_TRUE(read_past_end(stream));
}

TEST(BitStream, EveryByteOfALongInputArrivesInOrder) {
  // Long enough for the eight-byte refill, with the tail on the byte-wise one.
  std::vector<std::uint8_t> bytes(103);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 37 + 11);
  BitStream stream = bit_reader(bytes.data(), bytes.size());
  // Reading 3 bits first puts every later 8-bit read across a byte boundary; 3 + 102 * 8 + 5 bits
  // is exactly the 103 bytes, so the flag stays clear.
  EXPECT_EQ(get_bits(stream, 3), std::uint32_t(bytes[0] >> 5));
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    const std::uint32_t want = ((bytes[i - 1] & 0x1F) << 3) | (bytes[i] >> 5);
    ASSERT_EQ(get_bits(stream, 8), want) << "byte " << i;
  }
  EXPECT_EQ(get_bits(stream, 5), std::uint32_t(bytes.back() & 0x1F));
  EXPECT_FALSE(read_past_end(stream));
}

}  // namespace
}  // namespace rankpic
