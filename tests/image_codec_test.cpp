#include "codec/image_codec.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/color_transform.h"
#include "picture_files/difference.h"
#include "round_trip_expectation.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

using test_support::Rgb;

// Encodes a copy of `picture`; returns the stream, and the encoder's
// reconstruction in RGB through `reconstruction`.
std::vector<std::uint8_t> encode(const ImageBuffer& picture, ImageBuffer& reconstruction) {
  reconstruction = picture;
  return test_support::compress(reconstruction);
}

TEST(ImageCodec, DecodesPhotographsToTheEncodersReconstruction) {
  for (const char* name : {"astronaut", "coffee"})
    test_support::expect_decodes_to_reconstruction(name, *test_support::photograph(name), RANKPIC_ENCODER_STANDARD);
}

TEST(ImageCodec, DecodesSyntheticPicturesToTheEncodersReconstruction) {
  for (const auto& picture : test_support::synthetic_pictures()) {
    test_support::expect_decodes_to_reconstruction(picture.name, *test_support::picture_of(picture.pixel),
                                                   RANKPIC_ENCODER_STANDARD);
  }
}

TEST(ImageCodec, AllBlackPictureGivesTheKnownFile) {
  auto black = test_support::picture_of([](int, int) { return Rgb{0, 0, 0}; });
  auto reconstruction = test_support::blank_picture();
  const std::vector<std::uint8_t> stream = encode(*black, *reconstruction);

  // Plane 0: 8 + 2 bits a symbol + two 6-bit literals; planes 1 and 2 need no escape.
  const std::size_t bits = (8 + 2 * (kPlaneSize - 1) + 2 * 6) + 2 * (8 + 2 * (kPlaneSize - 1));
  ASSERT_EQ(stream.size(), (bits + 7) / 8);
  EXPECT_EQ(bits % 8, 6u);
  EXPECT_EQ(stream.back() & 0b11, 0) << "two fill bits";

  // Sample 0 and rank-0 codes of symbol 0; the escape of 256 ("01", literal 32);
  // 256 at rank 1 ("01" four to a byte) until its 640th occurrence passes the
  // 639 of symbol 0 and it moves to rank 0.
  std::vector<std::uint8_t> head(161, 0x00);
  head.push_back(0x06);
  head.push_back(0x05);
  head.insert(head.end(), 159, 0x55);
  head.push_back(0x40);
  EXPECT_EQ(std::vector<std::uint8_t>(stream.begin(), stream.begin() + std::ptrdiff_t(head.size())), head);

  for (auto [grey, first] : {std::pair{255, 0xFF}, {128, 0x80}}) {
    auto flat = test_support::picture_of([level = grey](int, int) { return Rgb{level, level, level}; });
    std::vector<std::uint8_t> want = stream;
    want[0] = std::uint8_t(first);
    EXPECT_EQ(encode(*flat, *reconstruction), want) << "grey level " << grey;
  }
}

TEST(ImageCodec, SamplesThatWouldWrapComeBackJustAboveInstead) {
  struct Case {
    const char* name;
    Rgb (*pixel)(int x, int y);
    int x, y;
    Rgb want;
  };
  const Case cases[] = {
      {"black half of a half-white picture",
       [](int x, int) {
         return x < 320 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
       },
       500,
       200,
       {7, 7, 7}},
      {"black after a first pixel of 4",
       [](int x, int y) {
         return x + y == 0 ? Rgb{4, 4, 4} : Rgb{0, 0, 0};
       },
       300,
       300,
       {4, 4, 4}},
      {"2 after 5 in the first row",
       [](int x, int) {
         return x == 0 ? Rgb{5, 5, 5} : Rgb{2, 2, 2};
       },
       1,
       0,
       {5, 5, 5}},
      {"white half stays white",
       [](int x, int) {
         return x < 320 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
       },
       100,
       200,
       {255, 255, 255}},
  };
  for (const Case& c : cases) {
    auto picture = test_support::picture_of(c.pixel);
    auto reconstruction = test_support::blank_picture();
    const auto stream = encode(*picture, *reconstruction);
    auto decoded = test_support::blank_picture();
    ASSERT_EQ(expand_image(stream, *decoded), Status::ok) << c.name;
    EXPECT_EQ(test_support::pixel_at(*decoded, c.x, c.y), c.want) << c.name;
  }
}

TEST(ImageCodec, PhotographsKeepTheirDarkRegionsDark) {
  // With wrapping residuals the dark parts of these photographs came back white.
  for (const char* name : {"astronaut", "coffee"}) {
    auto picture = test_support::photograph(name);
    auto reconstruction = test_support::blank_picture();
    encode(*picture, *reconstruction);
    EXPECT_GT(difference_of(*picture, *reconstruction).psnr(), 27.0) << name;
  }
}

}  // namespace
}  // namespace rankpic
