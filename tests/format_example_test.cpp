// The statements of docs/FORMAT.md that no other test pins as a whole: the
// all-black picture's stream byte for byte (section 13) and where the longest
// valid rank ends (section 10). The ten-symbol example of section 12 is pinned
// in symbol_list_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/picture_codec.h"
#include "codec/rank_code.h"
#include "rank_code_by_rule.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

using test_support::Rgb;

// The table of docs/FORMAT.md, section 13, as runs of equal bytes.
std::vector<std::uint8_t> all_black_stream_from_the_table() {
  struct Run {
    std::size_t count;
    std::uint8_t value;
  };
  const Run runs[] = {
      {161, 0x00},    // Y sample 0, the escape of symbol 0, samples 2 .. 637
      {1, 0x06},      // samples 638, 639; the escape of 256 and its literal's first bits
      {1, 0x05},      // the rest of the literal; samples 641, 642
      {159, 0x55},    // samples 643 .. 1278 at rank 1
      {1, 0x40},      // sample 1279, then 256 is at rank 0
      {63679, 0x00},  // samples 1283 .. 255998
      {1, 0x20},      // Y sample 255999; U sample 0 begins
      {1, 0x15},      // U sample 0 ends; U samples 1 .. 3: symbol 0 still at rank 1
      {159, 0x55},    // U samples 4 .. 639
      {63840, 0x00},  // U samples 640 .. 255999
      {1, 0x80},      // V sample 0, on a byte boundary
      {159, 0x55},    // V samples 1 .. 636
      {1, 0x54},      // V samples 637 .. 640
      {63840, 0x00},  // V samples 641 .. 255999 and two fill bits
  };
  std::vector<std::uint8_t> bytes;
  for (const Run& run : runs) bytes.insert(bytes.end(), run.count, run.value);
  return bytes;
}

// The first offset at which two streams differ, or -1: a whole-stream
// comparison would print 192004 bytes on failure.
std::ptrdiff_t first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return std::ptrdiff_t(i);
  }
  return a.size() == b.size() ? -1 : std::ptrdiff_t(common);
}

TEST(FormatExample, AllBlackPictureIsTheTableInFormatMd) {
  const std::vector<std::uint8_t> want = all_black_stream_from_the_table();
  ASSERT_EQ(want.size(), 192004u);

  auto black = test_support::picture_of([](int, int) { return Rgb{0, 0, 0}; });
  const std::vector<std::uint8_t> stream = test_support::compress(*black);
  EXPECT_EQ(stream.size(), want.size());
  EXPECT_EQ(first_difference(stream, want), -1) << "the encoder's stream differs from the table";

  // A flat grey is the same stream but for its first sample, the first byte.
  for (auto [grey, first] : {std::pair{255, 0xFF}, {128, 0x80}}) {
    auto flat = test_support::picture_of([level = grey](int, int) { return Rgb{level, level, level}; });
    std::vector<std::uint8_t> flat_want = want;
    flat_want[0] = std::uint8_t(first);
    EXPECT_EQ(first_difference(test_support::compress(*flat), flat_want), -1) << "grey level " << grey;
  }

  // And the table's bytes decode to the black picture.
  auto decoded = test_support::blank_picture();
  ASSERT_EQ(decode_picture(want, decoded->data(), {PixelOrder::planar, kPictureWidth}), Status::ok);
  auto expected = test_support::picture_of([](int, int) { return Rgb{0, 0, 0}; });
  EXPECT_TRUE(*decoded == *expected);
}

// A model listing the symbols 0, 8, 16, ... at ranks 0 .. listed - 1, each seen once.
SymbolList model_listing(int listed) {
  SymbolList model;
  for (int rank = 0; rank < listed; ++rank) {
    list_add_symbol(model, rank * 8);
    list_count_at(model, rank) = 1;
  }
  return model;
}

// The rank code of `rank`, then a literal if one is given, then zero bytes
// enough that nothing reads past the end.
std::vector<std::uint8_t> code(int rank, int literal = -1) {
  std::vector<std::uint8_t> bytes(32);
  BitWriter stream = bit_writer(bytes.data(), bytes.size());
  test_support::put_rank_by_rule(stream, rank);
  if (literal >= 0) put_bits(stream, std::uint32_t(literal), kLiteralBits);
  flush_bits(stream);
  return bytes;
}

// docs/FORMAT.md, section 10: the longest rank in a valid stream is 63.
TEST(FormatExample, LongestValidRankIs63) {
  struct Case {
    const char* name;
    int listed;
    std::vector<std::uint8_t> bytes;
    Status want;
    int symbol;  // when it decodes
  };
  const Case cases[] = {
      {"63 as the last of 64 listed", 64, code(63), Status::ok, 63 * 8},
      {"63 as the escape of a list of 63, naming the value left", 63, code(63, 63), Status::ok, 63 * 8},
      {"64 with 63 listed lies past the escape", 63, code(64, 63), Status::rank_past_list, 0},
      {"64 with 64 listed is an escape that can only name a listed symbol", 64, code(64, 5),
       Status::escape_of_listed_symbol, 0},
      {"65, the last rank of 44 bits, with 64 listed", 64, code(65), Status::rank_past_list, 0},
      {"66 starts with 22 continue groups", 64, code(66), Status::rank_past_list, 0},
  };
  for (const Case& c : cases) {
    SymbolList model = model_listing(c.listed);
    BitReader stream = bit_reader(c.bytes.data(), c.bytes.size());
    int symbol = -1;
    const Status status = decode_symbol(model, stream, symbol);
    EXPECT_EQ(status, c.want) << c.name;
    if (status == Status::ok) {
      EXPECT_EQ(symbol, c.symbol) << c.name;
      EXPECT_EQ(bits_read(stream), std::size_t(44 + (c.listed == 63 ? kLiteralBits : 0))) << c.name;
    }
  }
}

}  // namespace
}  // namespace rankpic
