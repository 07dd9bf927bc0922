#include "codec/quality_encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "codec/picture_codec.h"
#include "nearest_step_encoder.h"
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

Coded code_nearest_step(const Planes& picture) {
  Coded coded{{}, std::make_unique<Planes>(picture)};
  coded.stream = test_support::compress_nearest_step(*coded.reconstruction);
  return coded;
}

double rgb_psnr(const Planes& a, const Planes& b) { return difference_of(a, b).psnr(); }

// The mean of (reconstruction - picture) in each of R, G and B: a colour cast.
std::array<double, kPlaneCount> mean_errors(const Planes& picture, const Planes& reconstruction) {
  std::array<double, kPlaneCount> means{};
  for (int p = 0; p < kPlaneCount; ++p) {
    long sum = 0;
    for (int i = 0; i < kPlaneSize; ++i) sum += plane_of(reconstruction, p)[i] - plane_of(picture, p)[i];
    means[std::size_t(p)] = double(sum) / kPlaneSize;
  }
  return means;
}

double largest_cast(const Planes& picture, const Planes& reconstruction) {
  double largest = 0;
  for (double mean : mean_errors(picture, reconstruction)) largest = std::max(largest, std::abs(mean));
  return largest;
}

TEST(QualityEncoder, EveryStreamDecodesToTheReportedReconstruction) {
  for (const auto& picture : test_support::synthetic_pictures()) {
    test_support::expect_decodes_to_reconstruction(picture.name, *test_support::picture_of(picture.pixel),
                                                   RANKPIC_ENCODER_QUALITY);
  }
  for (const std::string& name : test_support::photograph_names()) {
    test_support::expect_decodes_to_reconstruction(name, *test_support::photograph(name), RANKPIC_ENCODER_QUALITY);
  }
}

TEST(QualityEncoder, NearestStepStreamsDecodeToItsReconstruction) {
  // The comparison below means something only if the comparison encoder's
  // streams are what it says they are.
  for (const std::string& name : test_support::photograph_names()) {
    const auto picture = test_support::photograph(name);
    const Coded nearest = code_nearest_step(*picture);
    auto decoded = std::make_unique<Planes>();
    ASSERT_EQ(decode_picture(nearest.stream, decoded->data(), {PixelOrder::planar, kPictureWidth}), Status::ok) << name;
    EXPECT_TRUE(*decoded == *nearest.reconstruction) << name;
  }
}

// On every photograph: no more bytes than the standard encoder, well above its
// PSNR, above the encoder that rounds each residual to the nearest step, and
// no colour cast.
TEST(QualityEncoder, BeatsTheOtherEncodersOnEveryPhotograph) {
  double gains = 0;
  const std::vector<std::string> names = test_support::photograph_names();
  for (const std::string& name : names) {
    const auto picture = test_support::photograph(name);
    const Coded standard = code(*picture, RANKPIC_ENCODER_STANDARD);
    const Coded nearest = code_nearest_step(*picture);
    const Coded quality = code(*picture, RANKPIC_ENCODER_QUALITY);
    EXPECT_LE(quality.stream.size(), standard.stream.size()) << name;
    const double psnr = rgb_psnr(*picture, *quality.reconstruction);
    const double gain = psnr - rgb_psnr(*picture, *standard.reconstruction);
    EXPECT_GT(gain, 7.0) << name << ": PSNR gain over the standard encoder in dB";
    gains += gain;
    EXPECT_GT(psnr, rgb_psnr(*picture, *nearest.reconstruction)) << name << ": PSNR against the nearest-step encoder";
    EXPECT_LT(largest_cast(*picture, *quality.reconstruction), 1.0) << name << ": mean error of a channel";
    // The measure sees a cast where there is one: the standard encoder's.
    EXPECT_GT(largest_cast(*picture, *standard.reconstruction), 3.0) << name;
  }
  EXPECT_GE(gains / double(names.size()), 7.5) << "mean PSNR gain over the standard encoder in dB";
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

// Pictures whose every pixel the format can carry exactly come back exactly,
// through all three stages and the stream.
TEST(QualityEncoder, PicturesOnTheGridsComeBackExactly) {
  const std::function<Rgb(int, int)> pictures[] = {
      [](int, int) {
        return Rgb{200, 100, 52};
      },
      [](int x, int y) {
        const int g = 5 + 8 * ((x / 3 + y) % 32);
        return Rgb{g, g, g};
      },
  };
  for (const auto& pixel : pictures) {
    const auto picture = test_support::picture_of(pixel);
    const Coded quality = code(*picture, RANKPIC_ENCODER_QUALITY);
    EXPECT_TRUE(*quality.reconstruction == *picture);
  }
}

}  // namespace
}  // namespace rankpic
