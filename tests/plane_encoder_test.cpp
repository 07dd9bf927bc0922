#include "codec/plane_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/color_transform.h"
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
  BitWriter stream = bit_writer(bytes.data());
  encode_plane(plane.data(), model, stream);
  EXPECT_EQ(model.known_symbols, 2);
  EXPECT_EQ(model_count(model, 0), kImageWidth - 1);
  EXPECT_EQ(model_count(model, kUpperFlag), kPlaneSize - kImageWidth);
}

}  // namespace
}  // namespace rankpic
