#include "codec/plane_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec/color_transform.h"
#include "codec/image_codec.h"
#include "plane_samples.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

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

// The encoder's rule one sample at a time, each predicted from the samples
// rebuilt before it, as the format defines it: the symbols (as the stages pack
// them, symbol / 8, the first sample as it is) and the rebuilt plane.
std::vector<std::uint8_t> symbols_one_by_one(std::vector<std::uint8_t>& s) {
  std::vector<std::uint8_t> packed(kPlaneSize);
  packed[0] = s[0];
  for (int i = 1; i < kPlaneSize; ++i) {
    const int sample = s[i], left = s[i - 1];
    const int upper = i >= kImageWidth ? s[i - kImageWidth] : -1;
    const bool from_upper = upper >= 0 && std::abs(sample - upper) <= std::abs(sample - left);
    const int q = quantize_residual(s[i], std::uint8_t(from_upper ? upper : left));
    packed[i] = std::uint8_t((q + (from_upper ? kUpperFlag : 0)) >> 3);
  }
  return packed;
}

// Every build of the data-parallel stage this processor runs gives the symbols
// and the rebuilt plane of the rule above, on planes made to reach every lane
// and edge: the photographs, noise over the whole range, the wrap at black,
// ties, and rows whose neighbours alternate.
TEST(PlaneEncoder, EveryKernelBuildFollowsTheSampleBySampleRule) {
  for (const auto& [name, plane] : test_support::plane_samples()) {
    std::vector<std::uint8_t> rebuilt = plane;
    const std::vector<std::uint8_t> want = symbols_one_by_one(rebuilt);
    for (Kernels kernels : {Kernels::scalar, Kernels::sse2, Kernels::avx2}) {
      if (!kernels_supported(kernels)) continue;
      std::vector<std::uint8_t> work = plane, packed(kPlaneSize);
      for (int row = 0; row < kImageHeight; row += kBandRows) {
        find_symbols(work.data(), row, packed.data() + row * kImageWidth, kernels);
      }
      const std::string what = name + ", kernels " + std::to_string(int(kernels));
      ASSERT_EQ(packed, want) << what;
      ASSERT_EQ(work, rebuilt) << what;
    }
  }
}

TEST(PlaneEncoder, TiesGoToTheUpperNeighbour) {
  // Flat plane: row 0 codes symbol 0 (left, 0); every later sample has equal
  // errors for both neighbours and codes 256 (upper, 0).
  std::vector<std::uint8_t> plane(kPlaneSize, 77), bytes(kPlaneSize + 16);
  RankModel model;
  BitWriter stream = bit_writer(bytes.data(), bytes.size());
  encode_plane(plane.data(), model, stream);
  EXPECT_EQ(model.known_symbols, 2);
  EXPECT_EQ(model_count(model, 0), kImageWidth - 1);
  EXPECT_EQ(model_count(model, kUpperFlag), kPlaneSize - kImageWidth);
}

// The serial stage against the symbol-by-symbol rule: encode_symbol for each
// packed symbol in turn. Bands of random symbols, some skewed towards a few
// values as in photographs, some spread over all 64 so that escapes and moves
// (to rank 0 too) fall anywhere in a word; the room for the stream either
// ample or too short for the 8-byte stores, which takes the careful path.
TEST(WriteSymbols, GivesTheBytesAndListOfTheSymbolBySymbolRule) {
  struct Case {
    const char* name;
    double skew;  // 0: uniform over the 64 packed symbols
    bool ample_room;
  };
  const Case cases[] = {
      {"uniform", 0.0, true}, {"skewed", 0.5, true}, {"very skewed", 0.9, true}, {"skewed, little room", 0.5, false}};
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

    const std::size_t room =
        c.ample_room ? RANKPIC_MAX_STREAM_BYTES : kBandWorstBytes + 1000;  // the first band only has room
    std::vector<std::uint8_t> fast(room, 0xA5), expected(room, 0x5A);
    RankModel model, expected_model;
    BitWriter writer = bit_writer(fast.data(), room), expected_writer = bit_writer(expected.data());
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
    EXPECT_EQ(model.known_symbols, expected_model.known_symbols) << c.name;
  }
}

TEST(WriteSymbols, FindsTheBytesThatDifferFromTheSymbolAtRankZero) {
  std::mt19937 random(3);
  std::vector<std::uint8_t> bytes(64);
  for (int round = 0; round < 200; ++round) {
    const auto value = std::uint8_t(random() % 4 * 85);
    for (auto& b : bytes) b = std::uint8_t(random() % 4 * 85);  // many equal, many not, some with the top bit
    std::uint64_t expected = 0;
    for (int j = 0; j < 64; ++j) expected |= std::uint64_t(bytes[std::size_t(j)] != value) << j;
    ASSERT_EQ(bytes_unequal(bytes.data(), value), expected);
    ASSERT_EQ(bytes_unequal_portable(bytes.data(), value), expected);
  }
}

// Bits waiting in the writer from before a band reach the stream even where
// the band stores nothing of its own: a run of the rank-0 symbol throughout.
TEST(WriteSymbols, KeepsTheBitsPendingBeforeABandOfOneRun) {
  std::vector<std::uint8_t> fast(RANKPIC_MAX_STREAM_BYTES, 0xA5), expected(kBandSamples, 0x5A);
  RankModel model, expected_model;
  for (RankModel* m : {&model, &expected_model}) {
    model_add_symbol(*m, 0);
    model_count_at(*m, 0) = 5;
  }
  BitWriter writer = bit_writer(fast.data(), fast.size()), expected_writer = bit_writer(expected.data());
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
  EXPECT_EQ(model_count_at(model, 0), 5 + kBandSamples);
}

}  // namespace
}  // namespace rankpic
