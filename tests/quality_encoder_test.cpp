#include "codec/quality_encoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "picture_files/difference.h"
#include "round_trip_expectation.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

using test_support::Rgb;

struct Coded {
  std::vector<std::uint8_t> stream;
  std::unique_ptr<Planes> reconstruction;
};

Coded code(const Planes& picture, rankpic_encoder encoder) {
  Coded coded{{}, std::make_unique<Planes>(picture)};
  coded.stream = test_support::compress(*coded.reconstruction, encoder);
  return coded;
}

double rgb_psnr(const Planes& a, const Planes& b) { return difference_of(a, b).psnr(); }

TEST(QualityEncoder, EveryStreamDecodesToTheReportedReconstruction) {
  for (const auto& picture : test_support::synthetic_pictures()) {
    test_support::expect_decodes_to_reconstruction(picture.name, *test_support::picture_of(picture.pixel),
                                                   RANKPIC_ENCODER_QUALITY);
  }
  for (const std::string& name : test_support::photograph_names()) {
    test_support::expect_decodes_to_reconstruction(name, *test_support::photograph(name), RANKPIC_ENCODER_QUALITY);
  }
}

TEST(QualityEncoder, BeatsTheStandardEncoderOnEveryPhotographAtNoMoreBits) {
  for (const std::string& name : test_support::photograph_names()) {
    const auto picture = test_support::photograph(name);
    const Coded standard = code(*picture, RANKPIC_ENCODER_STANDARD);
    const Coded quality = code(*picture, RANKPIC_ENCODER_QUALITY);
    EXPECT_LE(quality.stream.size(), standard.stream.size()) << name;
    const double gain = rgb_psnr(*picture, *quality.reconstruction) - rgb_psnr(*picture, *standard.reconstruction);
    EXPECT_GT(gain, 7.0) << name << ": PSNR gain in dB";
  }
}

TEST(QualityEncoder, TheFirstSampleSuitsThePlaneRatherThanItself) {
  // Every sample of a plane is congruent modulo 8 to its first sample. A black
  // picture whose first pixel is (4, 4, 4) puts the whole plane on the grid of
  // 4, 12, ... if the first sample is sent as it is; this encoder gives up the
  // first pixel instead and keeps the rest black.
  auto picture = test_support::picture_of([](int x, int y) { return x + y == 0 ? Rgb{4, 4, 4} : Rgb{0, 0, 0}; });
  const Coded standard = code(*picture, RANKPIC_ENCODER_STANDARD);
  const Coded quality = code(*picture, RANKPIC_ENCODER_QUALITY);
  EXPECT_EQ(test_support::pixel_at(*standard.reconstruction, 300, 200), (Rgb{4, 4, 4}));
  EXPECT_EQ(test_support::pixel_at(*quality.reconstruction, 300, 200), (Rgb{0, 0, 0}));
  EXPECT_EQ(test_support::pixel_at(*quality.reconstruction, 639, 399), (Rgb{0, 0, 0}));
}

}  // namespace
}  // namespace rankpic
