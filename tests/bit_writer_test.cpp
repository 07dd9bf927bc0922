/*
 * Checks BitWriter's bit order and the zero padding flush_bits adds. pack writes fields into a
 * vector with spare room, flushes, and trims the vector to the writer's byte position. Unlike the
 * single-type stream, bit_writer here is given the buffer's length as well as its start.
 */
#include "codec/bit_writer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace rankpic {
namespace {

struct Field {
  std::uint32_t value;
  int width;
};

std::vector<std::uint8_t> pack(const std::vector<Field>& fields, bool flush = true) {
  std::vector<std::uint8_t> bytes(64 + fields.size() * 4);
  BitWriter writer = bit_writer(bytes.data(), bytes.size());
  for (const Field& f : fields) put_bits(writer, f.value, f.width);
  if (flush) flush_bits(writer);
  bytes.resize(writer.position);
  return bytes;
}

TEST(BitWriter, PacksMostSignificantBitFirst) {
  std::vector<std::uint8_t> bytes(8);
  BitWriter writer = bit_writer(bytes.data(), bytes.size());
  for (const Field f : {Field{1, 2}, Field{3, 2}, Field{42, 6}, Field{255, 8}}) put_bits(writer, f.value, f.width);
  // The count is taken before flushing, so it is the 18 bits written, not the three bytes the
  // flush rounds up to.
  EXPECT_EQ(bits_written(writer), 18u);
  flush_bits(writer);
  bytes.resize(writer.position);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x7A, 0xBF, 0xC0}));
}

TEST(BitWriter, FlushFillsTheLastByteWithZeros) {
  const std::vector<std::pair<std::vector<Field>, std::vector<std::uint8_t>>> cases = {
      {{}, {}},                                // nothing pending: nothing written
      {{{0b101, 3}}, {0b1010'0000}},           // 3 pending: one byte, low 5 bits zero
      {{{0x7F, 7}, {0xFF, 8}}, {0xFF, 0xFE}},  // 8 bits with 7 pending: 15 bits, 2 bytes
      {{{0xFFFF'FFFF, 32}, {1, 1}}, {0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
  };
  for (const auto& [fields, want] : cases) EXPECT_EQ(pack(fields), want);
}

}  // namespace
}  // namespace rankpic
