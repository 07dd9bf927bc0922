/*
 * Tests the rank code end to end: a worked symbol sequence against known bytes and the list it
 * leaves behind, the exact bit pattern of chosen ranks, the escape that introduces a new symbol,
 * and damaged streams that must be rejected. encode_all runs encode_symbol over a list and trims
 * the buffer to the bytes written, and bit_string turns those bytes into text so expected codes
 * can be written as "1100". Decoding depends on the list's state, so each decoder starts from a
 * list built exactly as the encoder's was.
 */
#include "codec/rank_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "listed_symbols.h"

namespace rankpic {
namespace {

using test_support::listed_symbols;

std::vector<std::uint8_t> encode_all(SymbolList& model, const std::vector<int>& symbols) {
  // Gives each symbol 8 bytes plus 16 spare, so the writer has room for the escape literals as
  // well as the rank codes.
  std::vector<std::uint8_t> bytes(16 + symbols.size() * 8);
  BitWriter writer = bit_writer(bytes.data(), bytes.size());
  for (int symbol : symbols) encode_symbol(model, writer, symbol);
  flush_bits(writer);
  // After the flush, the writer's position counts every byte it touched, including a partly filled
  // last one, so the vector keeps exactly the stream.
  bytes.resize(writer.position);
  return bytes;
}

std::string bit_string(const std::vector<std::uint8_t>& bytes, std::size_t bits) {
  std::string s;
  // Bits are taken most significant first: for i = 9 the byte is bytes[1] and the shift is 7 - 1 =
  // 6, its second bit from the top.
  for (std::size_t i = 0; i < bits; ++i) s += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return s;
}

// A model holding the 64 symbols 0, 8, ..., 504 at ranks 0..63, all seen once.
SymbolList full_model() {
  SymbolList model;
  for (int rank = 0; rank < kMaxSymbols; ++rank) {
    list_add_symbol(model, rank * 8);
    // Every count is 1, so all symbols tie and the list keeps the order of insertion, with symbol
    // rank * 8 at each rank.
    list_count_at(model, rank) = 1;
  }
  return model;
}

TEST(RankCode, WorkedSymbolSequenceGivesTheKnownBytesAndList) {
  const std::vector<int> symbols = {8, 16, 16, 8, 0, 0, 0, 8, 24, 264};
  SymbolList model;
  EXPECT_EQ(encode_all(model, symbols), (std::vector<std::uint8_t>{0x01, 0x42, 0x58, 0x0A, 0xB0, 0x3D, 0x84}));
  EXPECT_EQ(listed_symbols(model), (std::vector<int>{0, 8, 16, 24, 264}));
  for (auto [symbol, count] : {std::pair{0, 3}, {8, 3}, {16, 2}, {24, 1}, {264, 1}}) {
    EXPECT_EQ(list_count(model, symbol), count) << "symbol " << symbol;
  }

  // Encodes again from a fresh, empty list, because the first call has already moved `model` to
  // the state the decoder's list must end in.
  const auto bytes = encode_all(*std::make_unique<SymbolList>(), symbols);
  SymbolList decoder;
  BitReader reader = bit_reader(bytes.data(), bytes.size());
  for (int want : symbols) {
    int symbol = -1;
    ASSERT_EQ(decode_symbol(decoder, reader, symbol), Status::ok);
    EXPECT_EQ(symbol, want);
  }
  // The decoder rebuilds the same list while decoding, which is what lets later ranks mean the
  // same symbols on both sides.
  EXPECT_EQ(listed_symbols(decoder), listed_symbols(model));
}

TEST(RankCode, RankCodes) {
  struct Case {
    int rank;
    std::string code;
  };
  // Each code is one "11" group for every three ranks, then rank % 3 in two bits: 47 gives 15
  // groups (30 ones) and "10", and 63 gives 21 groups (42 ones) and "00".
  const std::vector<Case> cases = {
      {0, "00"},
      {1, "01"},
      {2, "10"},
      {3, "1100"},
      {4, "1101"},
      {5, "1110"},
      {47, std::string(30, '1') + "10"},
      {48, std::string(32, '1') + "00"},
      {63, std::string(42, '1') + "00"},
  };
  for (const Case& c : cases) {
    // A fresh list for each case, because encoding raises the coded symbol's count to 2, which
    // would move it ahead of every symbol still at 1 and change the ranks of later cases.
    SymbolList model = full_model();
    const auto bytes = encode_all(model, {c.rank * 8});
    EXPECT_EQ(bit_string(bytes, c.code.size() + 2), c.code + "00") << "rank " << c.rank;
    EXPECT_EQ(int(bytes.size()), (rank_code_bits(c.rank) + 7) / 8);

    SymbolList decoder = full_model();
    BitReader reader = bit_reader(bytes.data(), bytes.size());
    int symbol = -1;
    ASSERT_EQ(decode_symbol(decoder, reader, symbol), Status::ok) << "rank " << c.rank;
    EXPECT_EQ(symbol, c.rank * 8);
  }
}

TEST(RankCode, NewSymbolsAreEscapedAtTheEndOfTheList) {
  SymbolList model;
  // First symbol of a run: rank 0 is the escape, then its literal 264 >> 3 = 33.
  EXPECT_EQ(bit_string(encode_all(model, {264}), 8),
            "00"
            "100001");
  // With three symbols known, a fourth new one is rank 3, "11 00", then its literal.
  SymbolList three;
  encode_all(three, {0, 8, 16});
  // The literal is 504 >> 3 = 63, six ones.
  EXPECT_EQ(bit_string(encode_all(three, {504}), 10),
            "1100"
            "111111");
}

TEST(RankCode, DamagedCodesAreRejected) {
  struct Case {
    const char* name;
    SymbolList model;
    std::vector<std::uint8_t> bytes;
    Status want;
  };
  SymbolList two;
  encode_all(two, {0, 8});
  SymbolList three_known;
  encode_all(three_known, {0, 8, 16});
  const std::vector<Case> cases = {
      {"rank past the escape", two, {0b1100'0000, 0}, Status::rank_past_list},             // rank 3 with 2 known
      {"escape of a listed symbol", two, {0b10'000001}, Status::escape_of_listed_symbol},  // literal 1: 8
      {"all ones", SymbolList{}, std::vector<std::uint8_t>(64, 0xFF), Status::rank_past_list},
      {"empty input", SymbolList{}, {}, Status::stream_ends_early},
      {"rank code cut short", full_model(), {0xFF, 0xFF}, Status::stream_ends_early},
      {"literal cut short", three_known, {0b1100'1111}, Status::stream_ends_early},
  };
  // Copies each case, so that decode_symbol changes only its own copy of the list and `two` stays
  // intact for the next case that uses it.
  for (Case c : cases) {
    BitReader reader = bit_reader(c.bytes.data(), c.bytes.size());
    int symbol = 0;
    Status status = decode_symbol(c.model, reader, symbol);
    // A code that reads zeros past the end decodes; the end shows once it completes.
    if (status == Status::ok && read_past_end(reader)) status = Status::stream_ends_early;
    EXPECT_EQ(status, c.want) << c.name;
  }
}

}  // namespace
}  // namespace rankpic
