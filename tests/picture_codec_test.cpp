#include "codec/picture_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "picture_files/difference.h"
#include "reference_decoder.h"
#include "round_trip_expectation.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

using test_support::Rgb;

constexpr PixelLayout kPlanar{PixelOrder::planar, kPictureWidth};

// Encodes a copy of `picture`; returns the stream, and the encoder's
// reconstruction in RGB through `reconstruction`.
std::vector<std::uint8_t> encode(const Planes& picture, Planes& reconstruction) {
  reconstruction = picture;
  return test_support::compress(reconstruction);
}

TEST(PictureCodec, DecodesPhotographsToTheEncodersReconstruction) {
  for (const char* name : {"astronaut", "coffee"})
    test_support::expect_decodes_to_reconstruction(name, *test_support::photograph(name), RANKPIC_ENCODER_STANDARD);
}

TEST(PictureCodec, DecodesSyntheticPicturesToTheEncodersReconstruction) {
  for (const auto& picture : test_support::synthetic_pictures()) {
    test_support::expect_decodes_to_reconstruction(picture.name, *test_support::picture_of(picture.pixel),
                                                   RANKPIC_ENCODER_STANDARD);
  }
}

TEST(PictureCodec, SamplesThatWouldWrapComeBackJustAboveInstead) {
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
    ASSERT_EQ(decode_picture(stream, decoded->data(), kPlanar), Status::ok) << c.name;
    EXPECT_EQ(test_support::pixel_at(*decoded, c.x, c.y), c.want) << c.name;
  }
}

TEST(PictureCodec, PhotographsKeepTheirDarkRegionsDark) {
  // With wrapping residuals the dark parts of these photographs came back white.
  for (const char* name : {"astronaut", "coffee"}) {
    auto picture = test_support::photograph(name);
    auto reconstruction = test_support::blank_picture();
    encode(*picture, *reconstruction);
    EXPECT_GT(difference_of(*picture, *reconstruction).psnr(), 27.0) << name;
  }
}

// The picture in `layout`, bytes between rows and planes set to `padding`;
// with 4 bytes a pixel, the fourth byte too.
std::vector<std::uint8_t> in_layout(const Planes& planes, PixelLayout layout, std::uint8_t padding) {
  const bool planar = layout.order == PixelOrder::planar;
  const std::size_t step = bytes_per_pixel(layout.order);
  const bool blue_first = layout.order == PixelOrder::bgr || layout.order == PixelOrder::bgra;
  const std::size_t rows = planar ? 3 * kPictureHeight : kPictureHeight;
  std::vector<std::uint8_t> pixels(layout.stride * (rows - 1) + step * kPictureWidth, padding);
  for (int row = 0; row < kPictureHeight; ++row) {
    for (int column = 0; column < kPictureWidth; ++column) {
      for (int c = 0; c < kPlaneCount; ++c) {
        const std::size_t channel = std::size_t(blue_first ? 2 - c : c);
        const std::size_t at = planar ? std::size_t(c) * layout.stride * kPictureHeight + row * layout.stride + column
                                      : row * layout.stride + column * step + channel;
        pixels[at] = plane_of(planes, c)[row * kPictureWidth + column];
      }
    }
  }
  return pixels;
}

std::string name_of(PixelLayout layout) {
  constexpr const char* kNames[] = {"rgb", "bgr", "rgba", "bgra", "planar"};
  return std::string(kNames[int(layout.order)]) + " stride " + std::to_string(layout.stride);
}

// Every layout, with and without padding between rows.
std::vector<PixelLayout> layouts() {
  return {{PixelOrder::rgb, 3 * kPictureWidth},
          {PixelOrder::rgb, 3 * kPictureWidth + 5},
          {PixelOrder::bgr, 1924},
          {PixelOrder::rgba, 4 * kPictureWidth},
          {PixelOrder::bgra, 4 * kPictureWidth + 64},
          {PixelOrder::planar, 640},
          {PixelOrder::planar, 700}};
}

// Every layout in, both encoders, gives the stream of the planar picture; every
// layout out gives the picture the planar decode gives, with 255 in a fourth
// byte and the padding untouched. Photographs and synthetic pictures, whose
// symbols reach the long codes and escapes the photographs do not.
TEST(PictureCodec, EveryLayoutGivesTheSameBytes) {
  std::vector<std::pair<std::string, std::unique_ptr<Planes>>> pictures;
  pictures.emplace_back("astronaut", test_support::photograph("astronaut"));
  for (const auto& picture : test_support::synthetic_pictures()) {
    pictures.emplace_back(picture.name, test_support::picture_of(picture.pixel));
  }
  std::vector<std::uint8_t> want(kMaxStreamBytes), got(kMaxStreamBytes);
  for (const auto& [name, picture] : pictures) {
    for (const Encoder encoder : {Encoder::standard, Encoder::quality}) {
      want.resize(encode_picture(picture->data(), kPlanar, encoder, want.data(), kMaxStreamBytes));
      auto decoded = test_support::blank_picture();
      ASSERT_EQ(decode_picture(want, decoded->data(), kPlanar), Status::ok) << name;
      for (const PixelLayout layout : layouts()) {
        const std::string what =
            name + (encoder == Encoder::quality ? ", quality, " : ", standard, ") + name_of(layout);
        const std::vector<std::uint8_t> pixels = in_layout(*picture, layout, 0x3C);
        got.resize(kMaxStreamBytes);
        got.resize(encode_picture(pixels.data(), layout, encoder, got.data(), got.size()));
        EXPECT_EQ(got, want) << what;

        std::vector<std::uint8_t> out = in_layout(*picture, layout, 0x3C);
        ASSERT_EQ(decode_picture(want, out.data(), layout), Status::ok) << what;
        std::vector<std::uint8_t> expected = in_layout(*decoded, layout, 0x3C);
        if (bytes_per_pixel(layout.order) == 4) {
          for (std::size_t row = 0; row < kPictureHeight; ++row) {
            for (std::size_t i = 0; i < kPictureWidth; ++i) expected[row * layout.stride + 4 * i + 3] = 255;
          }
        }
        EXPECT_TRUE(out == expected) << what;
      }
      want.resize(kMaxStreamBytes);
    }
  }
}

// With less room than the stream takes, the first `capacity` bytes are the
// stream's, nothing past them is written, and the whole length comes back:
// rooms that end before the first band is written, in the middle of the Y
// plane, within a band of the end, and none at all.
TEST(PictureCodec, OutputStopsAtTheRoomGivenAndCountsTheRest) {
  const auto picture = test_support::photograph("coffee");
  for (const Encoder encoder : {Encoder::standard, Encoder::quality}) {
    std::vector<std::uint8_t> want(kMaxStreamBytes);
    want.resize(encode_picture(picture->data(), kPlanar, encoder, want.data(), want.size()));
    for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, want.size() / 5,
                                   want.size() - 5000, want.size() - 1, want.size(), want.size() + 100}) {
      std::vector<std::uint8_t> out(room + 256, 0xA5);
      const std::size_t length = encode_picture(picture->data(), kPlanar, encoder, room ? out.data() : nullptr, room);
      const std::string what =
          (encoder == Encoder::quality ? "quality, room " : "standard, room ") + std::to_string(room);
      ASSERT_EQ(length, want.size()) << what;
      const std::size_t kept = std::min(room, want.size());
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + std::ptrdiff_t(kept), out.begin())) << what;
      EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(kept), out.end(), [](std::uint8_t b) { return b == 0xA5; }))
          << what << ": written past the stream or the room";
    }
  }
}

// A damaged or cut-short stream gives the error the reference decoder, which
// reads one symbol at a time, gives; whatever decodes gives its picture.
TEST(PictureCodec, DecodesLikeTheReferenceDecoderWhateverTheDamage) {
  auto picture = test_support::photograph("coffee");
  const std::vector<std::uint8_t> stream = test_support::compress(*picture);
  std::vector<std::vector<std::uint8_t>> damaged = {
      {},
      std::vector<std::uint8_t>(stream.begin(), stream.begin() + 100),
      std::vector<std::uint8_t>(stream.begin(), stream.end() - 1),
      std::vector<std::uint8_t>(4096, 0xFF),
      stream,
  };
  for (std::size_t at : {std::size_t{3}, stream.size() / 3, stream.size() * 2 / 3, stream.size() - 2}) {
    damaged.push_back(stream);
    damaged.back()[at] ^= 0xFF;
  }
  auto decoded = test_support::blank_picture(), expected = test_support::blank_picture();
  for (std::size_t k = 0; k < damaged.size(); ++k) {
    const Status want = test_support::reference_expand(damaged[k], *expected);
    ASSERT_EQ(decode_picture(damaged[k], decoded->data(), kPlanar), want) << "case " << k;
    if (want == Status::ok) {
      EXPECT_TRUE(*decoded == *expected) << "case " << k;
    }
    std::vector<std::uint8_t> rgb(kPictureBytes);
    EXPECT_EQ(decode_picture(damaged[k], rgb.data(), {PixelOrder::rgb, 3 * kPictureWidth}), want) << "case " << k;
  }
}

}  // namespace
}  // namespace rankpic
