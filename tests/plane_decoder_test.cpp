#include "codec/plane_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/plane_encoder.h"
#include "plane_samples.h"

namespace rankpic {
namespace {

// Codes one plane with a fresh model and decodes it again.
void expect_plane_round_trip(std::vector<std::uint8_t> plane) {
  std::vector<std::uint8_t> bytes(kPlaneSize * 6 + 16);
  RankModel model;
  BitWriter writer = bit_writer(bytes.data(), bytes.size());
  encode_plane(plane.data(), model, writer);
  flush_bits(writer);

  std::vector<std::uint8_t> decoded(kPlaneSize);
  RankModel decoder;
  BitReader reader = bit_reader(bytes.data(), writer.position);
  ASSERT_EQ(decode_plane(decoded.data(), decoder, reader), Status::ok);
  EXPECT_FALSE(read_past_end(reader));
  EXPECT_EQ(decoded, plane);  // `plane` now holds the encoder's reconstruction
}

TEST(PlaneDecoder, RebuildsTheEncodersReconstruction) {
  std::vector<std::uint8_t> ramp(kPlaneSize), stripes(kPlaneSize), checks(kPlaneSize);
  for (int i = 0; i < kPlaneSize; ++i) {
    ramp[i] = std::uint8_t(i * 7);
    stripes[i] = (i / kImageWidth) % 2 ? 255 : 0;  // every row opposite to the one above
    checks[i] = ((i % kImageWidth) / 3 + (i / kImageWidth) / 3) % 2 ? 250 : 3;
  }
  expect_plane_round_trip(ramp);
  expect_plane_round_trip(stripes);
  expect_plane_round_trip(checks);
}

// Every build of the data-parallel stage rebuilds what the encoder rebuilt,
// from the same packed symbols.
TEST(PlaneDecoder, EveryKernelBuildRebuildsTheEncodersPlane) {
  for (const auto& [name, plane] : test_support::plane_samples()) {
    std::vector<std::uint8_t> rebuilt = plane, packed(kPlaneSize);
    for (int row = 0; row < kImageHeight; row += kBandRows) {
      find_symbols(rebuilt.data(), row, packed.data() + row * kImageWidth, Kernels::scalar);
    }
    for (Kernels kernels : {Kernels::scalar, Kernels::sse2, Kernels::avx2}) {
      if (!kernels_supported(kernels)) continue;
      std::vector<std::uint8_t> decoded(kPlaneSize, 0xA5);
      for (int row = 0; row < kImageHeight; row += kBandRows) {
        rebuild_rows(decoded.data(), row, packed.data() + row * kImageWidth, kernels);
      }
      ASSERT_EQ(decoded, rebuilt) << name << ", kernels " << int(kernels);
    }
  }
}

TEST(PlaneDecoder, UpperNeighbourInTheFirstRowIsRejected) {
  // First sample, then the escape of symbol 256 (rank 0, literal 32).
  const std::vector<std::uint8_t> bytes = {0x00, 0b00'100000, 0, 0};
  std::vector<std::uint8_t> plane(kPlaneSize);
  RankModel model;
  BitReader stream = bit_reader(bytes.data(), bytes.size());
  EXPECT_EQ(decode_plane(plane.data(), model, stream), Status::upper_in_first_row);
}

// A model holding the 64 symbols 0, 8, ..., 504 at ranks 0..63, all seen once.
RankModel full_model() {
  RankModel model;
  for (int rank = 0; rank < kMaxSymbols; ++rank) {
    model_add_symbol(model, rank * 8);
    model_count_at(model, rank) = 1;
  }
  return model;
}

// The decoder's two-codes-at-once table against reading the codes one at a
// time: for every value of its index bits, the same two ranks and lengths
// where the bits hold two whole codes, and a marker above any list elsewhere.
TEST(PlaneDecoder, PairTableAgreesWithSingleCodes) {
  for (int index = 0; index < (1 << kPairIndexBits); ++index) {
    // The index bits, then zeros: a code that does not end within the index
    // bits ends after them, so its length tells.
    const std::uint64_t word = std::uint64_t(index) << (64 - kPairIndexBits);
    std::vector<std::uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i) bytes[std::size_t(i)] = std::uint8_t(word >> (56 - 8 * i));
    RankModel model = full_model();  // every symbol seen once: ranks map to symbols as rank * 8
    BitReader reader = bit_reader(bytes.data(), bytes.size());
    int first = 0, second = 0;
    ASSERT_EQ(decode_symbol(model, reader, first), Status::ok) << index;
    ASSERT_EQ(decode_symbol(model, reader, second), Status::ok) << index;
    const std::size_t both_bits = bits_read(reader);
    const RankPair pair = kRankPairs[std::size_t(index)];
    if (both_bits > std::size_t(kPairIndexBits)) {
      EXPECT_EQ(pair.larger, kFourGroups) << index;
      continue;
    }
    // Rank r holds symbol 8r until a bump moves it; the first bump here moves
    // the first symbol to rank 0 ahead of the others (count 2 against 1).
    EXPECT_EQ(pair.first * 8, first) << index;
    EXPECT_EQ(pair.bits, both_bits) << index;
    EXPECT_EQ(pair.larger, std::max(pair.first, pair.second)) << index;
    const int second_rank = pair.second;
    const int expected_second = second_rank == 0 ? first : second_rank * 8 - (second_rank * 8 <= first ? 8 : 0);
    EXPECT_EQ(expected_second, second) << index;
  }
}

}  // namespace
}  // namespace rankpic
