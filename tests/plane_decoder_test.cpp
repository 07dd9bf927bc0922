#include "codec/plane_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/plane_encoder.h"
#include "encoder_rule.h"
#include "plane_samples.h"
#include "rank_code_by_rule.h"
#include "reference_decoder.h"

namespace rankpic {
namespace {

// rebuild_rows rebuilds the plane of the sample-by-sample rule from its
// symbols, in a plane whose rows lie `stride` bytes apart, as the decoder
// rebuilds Y and U in the caller's pixel rows; nothing between the rows is
// touched. (Every build of its row kernel is held against the plain one in
// kernels_test.cpp.)
TEST(PlaneDecoder, RebuildsTheEncodersPlaneAtAnyStride) {
  for (const std::size_t stride : {std::size_t{kPictureWidth}, std::size_t{3 * kPictureWidth}, std::size_t{2000}}) {
    for (const auto& [name, plane] : test_support::plane_samples()) {
      std::vector<std::uint8_t> rebuilt = plane;
      const std::vector<std::uint8_t> packed = test_support::symbols_one_by_one(rebuilt);
      std::vector<std::uint8_t> decoded(stride * kPictureHeight, 0xA5);
      for (int row = 0; row < kPictureHeight; row += kBandRows) {
        std::uint8_t* const band = decoded.data() + std::size_t(row) * stride;
        rebuild_rows(band, row > 0 ? band - stride : nullptr, stride, row, packed.data() + row * kPictureWidth);
      }
      for (int row = 0; row < kPictureHeight; ++row) {
        const auto at = decoded.begin() + std::ptrdiff_t(std::size_t(row) * stride);
        ASSERT_TRUE(std::equal(at, at + kPictureWidth, rebuilt.begin() + row * kPictureWidth))
            << name << ", stride " << stride << ", row " << row;
        ASSERT_TRUE(
            std::all_of(at + kPictureWidth, at + std::ptrdiff_t(stride), [](std::uint8_t b) { return b == 0xA5; }))
            << name << ", stride " << stride << ", row " << row;
      }
    }
  }
}

TEST(PlaneDecoder, UpperNeighbourInTheFirstRowIsRejected) {
  // First sample, then the escape of symbol 256 (rank 0, literal 32).
  const std::vector<std::uint8_t> bytes = {0x00, 0b00'100000, 0, 0};
  std::vector<std::uint8_t> packed(kPackedBandBytes);
  SymbolList model;
  BitReader stream = bit_reader(bytes.data(), bytes.size());
  EXPECT_EQ(read_symbols(0, model, stream, packed.data()), Status::upper_in_first_row);
}

// The parser's byte table against decode_symbol reading the same groups:
// after each count of pending continue groups, the codes that end in the byte,
// their ranks, where the last one ends and the groups left pending.
TEST(PlaneDecoder, RankByteTableAgreesWithDecodeSymbol) {
  // Counts far apart, so that no bump moves a symbol: rank r stays symbol 8r.
  SymbolList list;
  for (int rank = 0; rank < kMaxSymbols; ++rank) {
    list_add_symbol(list, rank * 8);
    list_count_at(list, rank) = 1000 * (kMaxSymbols - rank);
  }
  for (int pending : {0, 1, 2, 5, 17}) {
    for (int byte = 0; byte < 256; ++byte) {
      std::vector<std::uint8_t> bytes(16);
      BitWriter writer = bit_writer(bytes.data(), bytes.size());
      for (int g = 0; g < pending; ++g) put_bits(writer, kContinueGroup, 2);
      put_bits(writer, std::uint32_t(byte), 8);
      flush_bits(writer);
      const std::size_t byte_end = std::size_t(2 * pending + 8);

      SymbolList model = list;
      BitReader reader = bit_reader(bytes.data(), bytes.size());
      std::vector<int> ranks;
      std::vector<std::size_t> ends;  // where each code ends
      int symbol = 0;
      while (true) {
        ASSERT_EQ(decode_symbol(model, reader, symbol), Status::ok) << byte;
        if (bits_read(reader) > byte_end) break;
        ranks.push_back(symbol / 8);
        ends.push_back(bits_read(reader));
      }
      const RankByte entry = kRankBytes[std::size_t(byte)];
      ASSERT_EQ(entry.count, ranks.size()) << byte;
      for (std::size_t j = 0; j < ranks.size(); ++j) {
        EXPECT_EQ(int((entry.ranks >> (8 * j)) & 0xFF) + (j == 0 ? 3 * pending : 0), ranks[j]) << byte;
      }
      EXPECT_EQ(std::uint64_t{entry.ranks} >> (8 * ranks.size()), 0u) << byte;  // no rank past the codes
      if (ranks.empty()) {
        EXPECT_EQ(entry.keep, 0xFF) << byte;
        EXPECT_EQ(entry.pending3, 12) << byte;
      } else {
        EXPECT_EQ(entry.keep, 0) << byte;
        for (std::size_t j = 0; j < ends.size(); ++j) {
          EXPECT_EQ(std::size_t(2 * pending + 2 * ((entry.ends >> (2 * j)) & 3) + 2), ends[j]) << byte;
        }
        EXPECT_EQ(byte_end - ends.back(), std::size_t(2 * entry.pending3 / 3)) << byte;
      }
    }
  }
}

// The serial stage against decode_symbol, one symbol at a time, on streams
// made to put escapes, long codes and damage everywhere: at the start of a
// band and in the first row, across the ends of the parser's chunks (56 bits
// each), and in the last codes of a band, where the parse has to stop exactly.

// What goes at the chosen sample: a valid code of the longest listed rank, or
// damage; then more codes, or random bytes after damage. `cut` ends the input
// somewhere before the end of that code.
enum class Damage { longest_listed, rank_past_list, too_many_groups, groups_past_a_byte_of_ranks, escape_of_listed };

struct MadeStream {
  std::vector<std::uint8_t> bytes;
  int bands = 0;  // bands to read: up to and including the one with the damage
};

// A plane's worth of codes with ranks drawn from `rank_weights`-like mixes:
// mostly 0, some short, some of the longest listed, escapes spread out; at
// sample `at`, `damage`.
MadeStream make_stream(std::uint32_t seed, int at, Damage damage, bool cut = false) {
  std::mt19937 random(seed);
  MadeStream made;
  made.bands = std::min(kPlaneBands, at / kBandSamples + 2);
  const int samples = made.bands * kBandSamples;
  made.bytes.resize(std::size_t(samples) * 8 + 64);
  BitWriter writer = bit_writer(made.bytes.data(), made.bytes.size());
  SymbolList model;
  put_bits(writer, 77, 8);
  std::size_t cut_at = 0;
  for (int i = 1; i < samples; ++i) {
    const int known = model.length;
    // Upper symbols only after the first row.
    auto unlisted_symbol = [&] {
      std::vector<int> unlisted;
      for (int value = 0; value < (i < kPictureWidth ? 32 : 64); ++value) {
        if (list_rank(model, value * 8) == kUnlisted) unlisted.push_back(value * 8);
      }
      return unlisted.empty() ? -1 : unlisted[random() % unlisted.size()];
    };
    if (i == at) {
      const std::size_t start = bits_written(writer);
      if (damage == Damage::longest_listed) {
        encode_symbol(model, writer, model.symbol_at[std::size_t(known - 1)]);
      } else if (damage == Damage::rank_past_list) {
        const int rank = known + 1 + int(random() % std::uint32_t(kMaxSymbols + 2 - known));
        test_support::put_rank_by_rule(writer, rank);
      } else if (damage == Damage::too_many_groups) {
        for (int g = 0; g < 30; ++g) put_bits(writer, kContinueGroup, 2);
      } else if (damage == Damage::groups_past_a_byte_of_ranks) {
        // 256 continue groups, whose rank 768 a byte would hold as 0.
        for (int g = 0; g < 256; ++g) put_bits(writer, kContinueGroup, 2);
        put_bits(writer, 0, 2);
      } else {
        put_rank_code(writer, known);
        put_bits(writer, std::uint32_t(model.symbol_at[random() % std::uint32_t(known)] >> 3), kLiteralBits);
      }
      const std::size_t end = bits_written(writer);
      if (cut) cut_at = (start + 1 + random() % (end - start - 1)) / 8;
      if (damage != Damage::longest_listed) {
        for (int k = 0; k < 200; ++k) put_bits(writer, random() & 0xFF, 8);
        break;
      }
      continue;
    }
    const std::uint32_t draw = random() % 1000;
    auto listed_symbol = [&] {
      if (draw < 700) return model.symbol_at[0];
      if (draw < 900) return model.symbol_at[random() % std::uint32_t(std::min(known, 6))];
      return model.symbol_at[std::size_t(known - 1 - int(random() % 3u) % known)];
    };
    // An escape now and then, while values are left.
    int symbol = known == 0 || draw < 4 ? unlisted_symbol() : -1;
    if (symbol < 0) symbol = listed_symbol();
    if (i < kPictureWidth && (symbol & kUpperFlag)) symbol = model.symbol_at[0];
    encode_symbol(model, writer, symbol);
  }
  flush_bits(writer);
  made.bytes.resize(cut ? cut_at : writer.position);
  return made;
}

// Reads `bands` bands with both readers and expects the same: status, symbols,
// where the reader stands, and the list.
void expect_same_as_reference(const MadeStream& made, const std::string& what) {
  SymbolList model, expected_model;
  BitReader reader = bit_reader(made.bytes.data(), made.bytes.size());
  BitReader expected_reader = reader;
  std::vector<std::uint8_t> packed(kPackedBandBytes), expected(kPackedBandBytes);
  for (int band = 0; band < made.bands; ++band) {
    const Status status = read_symbols(band * kBandRows, model, reader, packed.data());
    const Status expected_status =
        test_support::reference_read_symbols(band * kBandRows, expected_model, expected_reader, expected.data());
    ASSERT_EQ(status, expected_status) << what << ", band " << band;
    if (status != Status::ok) return;
    ASSERT_TRUE(std::equal(packed.begin(), packed.begin() + kBandSamples, expected.begin()))
        << what << ", band " << band;
    ASSERT_EQ(bits_read(reader), bits_read(expected_reader)) << what << ", band " << band;
    ASSERT_EQ(model.length, expected_model.length) << what;
    ASSERT_EQ(model.symbol_at, expected_model.symbol_at) << what << ", band " << band;
    ASSERT_EQ(model.counts, expected_model.counts) << what << ", band " << band;
  }
}

TEST(PlaneDecoder, ReadsLikeDecodeSymbolWhateverTheDamage) {
  // Places: the end of the first row, where the parse takes over; the start
  // of a band; the last codes of a band and the first of the next.
  std::vector<int> places;
  for (int i = kPictureWidth - 6; i < kPictureWidth + 40; ++i) places.push_back(i);
  for (int i = 3 * kBandSamples - 40; i < 3 * kBandSamples + 40; ++i) places.push_back(i);
  const std::pair<Damage, const char*> damages[] = {
      {Damage::longest_listed, "the longest listed rank"},
      {Damage::rank_past_list, "rank past the list"},
      {Damage::too_many_groups, "22 continue groups or more"},
      {Damage::groups_past_a_byte_of_ranks, "256 continue groups"},
      {Damage::escape_of_listed, "escape of a listed symbol"},
  };
  for (const auto& [damage, name] : damages) {
    for (bool cut : {false, true}) {
      for (int at : places) {
        const std::uint32_t seed = std::uint32_t(at * 7 + int(damage));
        expect_same_as_reference(make_stream(seed, at, damage, cut),
                                 std::string(name) + (cut ? ", cut short," : "") + " at " + std::to_string(at));
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Whole planes of the same mix, and the bands after the input has run out.
TEST(PlaneDecoder, ReadsWholePlanesLikeDecodeSymbol) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    MadeStream made = make_stream(seed, kPlaneSize, Damage::longest_listed);
    expect_same_as_reference(made, "whole plane, seed " + std::to_string(seed));
    made.bytes.resize(made.bytes.size() / 3);
    expect_same_as_reference(made, "a third of a plane, seed " + std::to_string(seed));
  }
}

}  // namespace
}  // namespace rankpic
