#include "codec/plane_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec/picture_codec.h"
#include "encoder_rule.h"
#include "plane_samples.h"

namespace rankpic {
namespace {

using test_support::quantize_residual;

TEST(QuantizeResidual, KeepsFiveHighBitsAndNeverWraps) {
  struct Case {
    int sample, predictor, q, rebuilt;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {7, 0, 0, 0},
      {8, 0, 8, 8},
      {100, 50, 48, 98},
      {255, 0, 248, 248},
      {10, 3, 0, 3},
      {0, 7, 0, 7},
      {250, 255, 248, 247},
      {3, 4, 0, 4},     // 4 + 248 would wrap to 252: the next step up
                        // keeps it at 4
      {2, 5, 0, 5},     // 2 after 5 comes back as 5, not 253
      {0, 255, 8, 7},   // black after white comes back as 7, not white
      {0, 4, 0, 4},     // (4 + 248) = 252 wraps; 4 is the step above
      {1, 200, 56, 0},  // 200 + 56 = 256 -> 0, just below 1: the modulo is no wrap here
      {6, 255, 8, 7},
  };
  for (const Case& c : cases) {
    std::uint8_t current = std::uint8_t(c.sample);
    const int q = quantize_residual(current, std::uint8_t(c.predictor));
    EXPECT_EQ(q, c.q) << c.sample << " after " << c.predictor;
    EXPECT_EQ(int(current), c.rebuilt) << c.sample << " after " << c.predictor;
  }
}

TEST(QuantizeResidual, RebuildsEverySampleWithinSevenOfItsValue) {
  for (int predictor = 0; predictor < 256; ++predictor) {
    for (int sample = 0; sample < 256; ++sample) {
      std::uint8_t current = std::uint8_t(sample);
      const int q = quantize_residual(current, std::uint8_t(predictor));
      ASSERT_EQ(q & ~kResidualMask, 0);
      ASSERT_EQ(int(current), (predictor + q) & 0xFF);
      const int error = int(current) - sample;
      // Below by 0..7 as a truncated residual gives, or above by 1..7 where that would wrap.
      ASSERT_TRUE((error <= 0 && error >= -7) || (sample < 7 && error >= 1 && error <= 7))
          << sample << " after " << predictor << " rebuilt as " << int(current);
    }
  }
}

// The data-parallel stage, band by band over whole planes, gives the symbols
// and the rebuilt plane of the sample-by-sample rule, on planes made to reach
// every lane and edge: the photographs, noise over the whole range, the wrap
// at black, ties, and rows whose neighbours alternate. (Every build of its row
// kernel is held against the plain one in kernels_test.cpp.)
TEST(PlaneEncoder, FindSymbolsFollowsTheSampleBySampleRule) {
  for (const auto& [name, plane] : test_support::plane_samples()) {
    std::vector<std::uint8_t> rebuilt = plane;
    const std::vector<std::uint8_t> want = test_support::symbols_one_by_one(rebuilt);
    std::vector<std::uint8_t> work = plane, packed(kPlaneSize);
    for (int row = 0; row < kPictureHeight; row += kBandRows) {
      find_symbols(work.data() + row * kPictureWidth, row, plane[0], packed.data() + row * kPictureWidth);
    }
    ASSERT_EQ(packed, want) << name;
    ASSERT_EQ(work, rebuilt) << name;
  }
}

TEST(PlaneEncoder, TiesGoToTheUpperNeighbour) {
  // Flat band: row 0 codes symbol 0 (left, 0); every later sample has equal
  // errors for both neighbours and codes 256 (upper, 0).
  std::vector<std::uint8_t> band(kBandSamples, 77), packed(kPackedBandBytes);
  find_symbols(band.data(), 0, 77, packed.data());
  EXPECT_EQ(packed[0], 77);
  for (int i = 1; i < kBandSamples; ++i) {
    ASSERT_EQ(packed[std::size_t(i)], i < kPictureWidth ? 0 : kPackedUpperFlag) << "sample " << i;
  }
}

// The serial stage against the symbol-by-symbol rule: encode_symbol for each
// literal in turn. Bands of random symbols, some skewed towards a few
// values as in photographs, some spread over all 64 so that escapes and moves
// (to rank 0 too) fall anywhere in a word.
TEST(WriteSymbols, GivesTheBytesAndListOfTheSymbolBySymbolRule) {
  struct Case {
    const char* name;
    double skew;  // 0: uniform over the 64 literals
  };
  const Case cases[] = {{"uniform", 0.0}, {"skewed", 0.5}, {"very skewed", 0.9}};
  for (const Case& c : cases) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> uniform(0, 63);
    std::geometric_distribution<int> geometric(c.skew > 0 ? c.skew : 0.5);
    std::vector<std::uint8_t> packed(3 * kBandSamples + kPackedSlack);
    for (std::size_t i = 0; i < 3 * std::size_t{kBandSamples}; ++i) {
      // A skewed band mixes in a second, shifted distribution now and then, so
      // that the symbol at rank 0 changes hands.
      const int shift = (i / 700) % 3 == 2 ? 5 : 0;
      packed[i] = std::uint8_t(c.skew > 0 ? (std::min(geometric(random), 63) + shift) % 64 : uniform(random));
    }
    packed[0] = 200;  // the first sample, as it is

    const std::size_t room = kMaxStreamBytes;
    std::vector<std::uint8_t> fast(room, 0xA5), expected(room, 0x5A);
    SymbolList model, expected_model;
    BitWriter writer = bit_writer(fast.data(), room), expected_writer = bit_writer(expected.data(), room);
    for (int band = 0; band < 3; ++band) {
      const std::uint8_t* symbols = packed.data() + band * kBandSamples;
      write_symbols(symbols, band * kBandRows, model, writer);
      int i = 0;
      if (band == 0) put_bits(expected_writer, symbols[i++], 8);
      for (; i < kBandSamples; ++i) encode_symbol(expected_model, expected_writer, symbols[i] << 3);
      ASSERT_EQ(bits_written(writer), bits_written(expected_writer)) << c.name << ", band " << band;
    }
    flush_bits(writer);
    flush_bits(expected_writer);
    fast.resize(writer.position);
    expected.resize(expected_writer.position);
    EXPECT_EQ(fast, expected) << c.name;
    EXPECT_EQ(model.symbol_at, expected_model.symbol_at) << c.name;
    EXPECT_EQ(model.counts, expected_model.counts) << c.name;
    EXPECT_EQ(model.length, expected_model.length) << c.name;
  }
}

// Bits waiting in the writer from before a band reach the stream even where
// the band stores nothing of its own: a run of the rank-0 symbol throughout.
TEST(WriteSymbols, KeepsTheBitsPendingBeforeABandOfOneRun) {
  std::vector<std::uint8_t> fast(kMaxStreamBytes, 0xA5), expected(kBandSamples, 0x5A);
  SymbolList model, expected_model;
  for (SymbolList* m : {&model, &expected_model}) {
    list_add_symbol(*m, 0);
    list_count_at(*m, 0) = 5;
  }
  BitWriter writer = bit_writer(fast.data(), fast.size()),
            expected_writer = bit_writer(expected.data(), expected.size());
  put_bits(writer, 0b101, 3);
  put_bits(expected_writer, 0b101, 3);
  const std::vector<std::uint8_t> packed(kPackedBandBytes, 0);  // every sample symbol 0, at rank 0
  write_symbols(packed.data(), kBandRows, model, writer);
  for (int i = 0; i < kBandSamples; ++i) encode_symbol(expected_model, expected_writer, 0);
  flush_bits(writer);
  flush_bits(expected_writer);
  ASSERT_EQ(writer.position, expected_writer.position);
  fast.resize(writer.position);
  expected.resize(expected_writer.position);
  EXPECT_EQ(fast, expected);
  EXPECT_EQ(list_count_at(model, 0), 5 + kBandSamples);
}

// write_band keeps to the writer's room: every byte of the stream below the
// room is the symbol-by-symbol rule's, none past it is touched, and the
// length counts on past the room. Rooms that end before the first band, in
// the middle of a band and just before the fill, and the room for a band of
// the longest codes, at which write_band stops writing in place.
TEST(WriteBand, KeepsToTheRoomAndCountsTheRest) {
  // Symbols spread over all 64, long codes: the stream outgrows the room for
  // a band written in place.
  std::mt19937 random(5);
  constexpr int kBands = 4;
  std::vector<std::uint8_t> packed(kBands * kBandSamples + kPackedSlack);
  for (std::size_t i = 0; i < kBands * std::size_t{kBandSamples}; ++i) packed[i] = std::uint8_t(random() % 64);
  std::vector<std::uint8_t> want(kBands * kBandWorstBytes);
  SymbolList expected_model;
  BitWriter expected_writer = bit_writer(want.data(), want.size());
  put_bits(expected_writer, packed[0], 8);
  for (std::size_t i = 1; i < kBands * std::size_t{kBandSamples}; ++i) {
    encode_symbol(expected_model, expected_writer, packed[i] << 3);
  }
  flush_bits(expected_writer);
  want.resize(expected_writer.position);
  ASSERT_GT(want.size(), kBandWorstBytes + 1000);

  for (const std::size_t room : {std::size_t{0}, std::size_t{1}, want.size() / 3, want.size() - 1, want.size(),
                                 std::size_t{kBandWorstBytes} + 1000, kMaxStreamBytes}) {
    std::vector<std::uint8_t> out(room + 64, 0xA5);
    SymbolList model;
    BitWriter writer = bit_writer(out.data(), room);
    for (int band = 0; band < kBands; ++band) {
      write_band(packed.data() + band * kBandSamples, band * kBandRows, model, writer);
    }
    flush_bits(writer);
    ASSERT_EQ(writer.position, want.size()) << "room " << room;
    const std::size_t kept = std::min(room, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + std::ptrdiff_t(kept), out.begin())) << "room " << room;
    EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(room), out.end(), [](std::uint8_t b) { return b == 0xA5; }))
        << "room " << room << ": written past it";
    EXPECT_EQ(model.counts, expected_model.counts) << "room " << room;
  }
}

}  // namespace
}  // namespace rankpic
