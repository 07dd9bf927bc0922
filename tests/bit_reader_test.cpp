/*
 * Checks that BitReader returns the fields BitWriter packed, most significant bit first, in any
 * width from 1 to 32. It also checks that reads past the input give zeros and set a sticky flag,
 * and that a long misaligned read sees every byte in order. Each reader is built over a byte span
 * with bit_reader, read only through get_bits, then asked read_past_end.
 */
#include "codec/bit_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "codec/bit_writer.h"

namespace rankpic {
namespace {

TEST(BitReader, ReadsBackWhatWasWrittenInAnyWidths) {
  std::mt19937 random(7);
  std::vector<std::pair<std::uint32_t, int>> fields;
  for (int i = 0; i < 5000; ++i) {
    const int width = 1 + int(random() % 32);
    // Shifting a 32-bit draw right by 32 minus width keeps it within width bits; for width 32 the
    // shift is zero and the whole draw is kept.
    fields.push_back({std::uint32_t(random()) >> (32 - width), width});
  }
  std::vector<std::uint8_t> bytes(64 + fields.size() * 4);
  BitWriter writer = bit_writer(bytes.data(), bytes.size());
  for (const auto& [value, width] : fields) put_bits(writer, value, width);
  flush_bits(writer);
  bytes.resize(writer.position);
  BitReader reader = bit_reader(bytes.data(), bytes.size());
  for (const auto& [value, width] : fields) ASSERT_EQ(get_bits(reader, width), value) << "width " << width;
  EXPECT_FALSE(read_past_end(reader));
}

TEST(BitReader, ReadsZerosPastTheEndAndKnowsIt) {
  const std::vector<std::uint8_t> bytes = {0xFF, 0x81};
  BitReader reader = bit_reader(bytes.data(), bytes.size());
  EXPECT_EQ(get_bits(reader, 8), 0xFFu);
  EXPECT_EQ(get_bits(reader, 8), 0x81u);
  EXPECT_FALSE(read_past_end(reader));
  EXPECT_EQ(get_bits(reader, 1), 0u);
  EXPECT_TRUE(read_past_end(reader));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(get_bits(reader, 32), 0u);
  EXPECT_TRUE(read_past_end(reader));
}

TEST(BitReader, EveryByteOfALongInputArrivesInOrder) {
  // Long enough for the eight-byte refill, with the tail on the byte-wise one.
  std::vector<std::uint8_t> bytes(103);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 37 + 11);
  BitReader reader = bit_reader(bytes.data(), bytes.size());
  EXPECT_EQ(get_bits(reader, 3), std::uint32_t(bytes[0] >> 5));
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    // The 3-bit read before the loop leaves every 8-bit read straddling two bytes: for bytes 11
    // and 48 it is (11 & 0x1F) << 3 | 48 >> 5, which is 89.
    const std::uint32_t want = ((bytes[i - 1] & 0x1F) << 3) | (bytes[i] >> 5);
    ASSERT_EQ(get_bits(reader, 8), want) << "byte " << i;
  }
  EXPECT_EQ(get_bits(reader, 5), std::uint32_t(bytes.back() & 0x1F));
  EXPECT_FALSE(read_past_end(reader));
}

}  // namespace
}  // namespace rankpic
