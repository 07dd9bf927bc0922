/*
 * Checks the picture codec end to end: streams from photographs and synthetic pictures must decode
 * to the encoder's own reconstruction, flat pictures must give exact known bytes, samples near
 * black or white must not wrap, and every entry point must agree. The entry points are planar or
 * interleaved RGB, one or two threads, and standard or quality encoder. Encoding works on the
 * planes it is given and leaves the reconstruction there, so each test hands it a copy and keeps
 * the original for comparison. The last test feeds damaged streams to one and two threads and
 * requires the same status from each.
 */
#include "codec/image_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "codec/color_transform.h"
#include "codec/interleave.h"
#include "picture_files/difference.h"
#include "round_trip_expectation.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

using test_support::Rgb;

// Encodes a copy of `picture`; returns the stream, and the encoder's
// reconstruction in RGB through `reconstruction`.
std::vector<std::uint8_t> encode(const ImageBuffer& picture, ImageBuffer& reconstruction) {
  // The copy is what makes `picture` survive: compress rewrites the buffer it is given, and the
  // caller still needs the original to compare against.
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
  // The stream is `bits` rounded up to whole bytes. Each plane's part, 8 bits plus 2 bits per
  // later sample, is even, and plane 0 adds 12 literal bits, so `bits % 8` comes to 6 and the last
  // byte carries two fill bits, which must be zero.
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

  // A flat grey picture differs from black only in its first sample, which is written raw as the
  // stream's first 8 bits. So the whole stream must match the black one except byte 0, which holds
  // the grey level (0xFF or 0x80).
  for (auto [grey, first] : {std::pair{255, 0xFF}, {128, 0x80}}) {
    auto flat = test_support::picture_of([level = grey](int, int) { return Rgb{level, level, level}; });
    std::vector<std::uint8_t> want = stream;
    want[0] = std::uint8_t(first);
    EXPECT_EQ(encode(*flat, *reconstruction), want) << "grey level " << grey;
  }
}

// Each case names one pixel and the exact colour the decoder must return for it, so a residual
// that wrapped around would show up as a far-off value at that pixel.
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
    // The stream is decoded with expand_image rather than read from the encoder's reconstruction,
    // so the check covers what a decoder actually produces.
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
    // difference_of compares the untouched original with the encoder's reconstruction; a region
    // that came back white would pull the PSNR below the threshold.
    EXPECT_GT(difference_of(*picture, *reconstruction).psnr(), 27.0) << name;
  }
}

// Every way in: planes or interleaved RGB, one thread or two, standard or
// quality encoder, gives the same stream and leaves the same planes; every way
// out gives the same picture. Photographs and synthetic pictures, whose
// symbols reach the long codes and escapes the photographs do not.
TEST(ImageCodec, ThreadsAndInterleavedCallsGiveTheSameBytes) {
  std::vector<std::pair<std::string, std::unique_ptr<ImageBuffer>>> pictures;
  pictures.emplace_back("astronaut", test_support::photograph("astronaut"));
  for (const auto& picture : test_support::synthetic_pictures()) {
    pictures.emplace_back(picture.name, test_support::picture_of(picture.pixel));
  }
  // `out` is sized to the largest stream any picture can give. `rgb` holds the original picture
  // interleaved, and `decoded_rgb` receives expand_to_rgb's output.
  std::vector<std::uint8_t> out(RANKPIC_MAX_STREAM_BYTES), rgb(kImageBytes), decoded_rgb(kImageBytes);
  for (const auto& [name, picture] : pictures) {
    rgb_from_planes(*picture, std::span<std::uint8_t, kImageBytes>(rgb.data(), kImageBytes));
    for (rankpic_encoder encoder : {RANKPIC_ENCODER_STANDARD, RANKPIC_ENCODER_QUALITY}) {
      // The reference planes come from a call without a thread count; every threaded call must
      // match both its bytes and the planes it leaves behind.
      auto want_planes = std::make_unique<ImageBuffer>(*picture);
      const std::size_t size = compress_image_into(*want_planes, encoder, out.data());
      const std::vector<std::uint8_t> want(out.begin(), out.begin() + std::ptrdiff_t(size));
      for (int threads : {1, 2}) {
        const std::string what = name + (encoder == RANKPIC_ENCODER_QUALITY ? ", quality" : ", standard") +
                                 ", threads " + std::to_string(threads);
        auto planes = std::make_unique<ImageBuffer>(*picture);
        std::size_t length = compress_image_into(*planes, encoder, out.data(), threads);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + std::ptrdiff_t(length)), want) << what;
        EXPECT_TRUE(*planes == *want_planes) << what;

        auto work = test_support::blank_picture();
        // The interleaved path takes RGB bytes plus a work buffer; after encoding, that buffer
        // must hold the same planes as the planar path left.
        length = compress_rgb_into(std::span<const std::uint8_t, kImageBytes>(rgb.data(), kImageBytes), *work, encoder,
                                   out.data(), threads);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + std::ptrdiff_t(length)), want) << what;
        EXPECT_TRUE(*work == *want_planes) << what;

        auto expanded = test_support::blank_picture();
        ASSERT_EQ(expand_image(want, *expanded, threads), Status::ok) << what;
        // expand_image's output is compared with the encoder's planes only after yuv_to_rgb,
        // because the encoder's planes are left in the other colour space.
        auto reconstruction = std::make_unique<ImageBuffer>(*want_planes);
        yuv_to_rgb(*reconstruction);
        EXPECT_TRUE(*expanded == *reconstruction) << what;

        ASSERT_EQ(
            expand_to_rgb(want, *work, std::span<std::uint8_t, kImageBytes>(decoded_rgb.data(), kImageBytes), threads),
            Status::ok)
            << what;
        // `rgb` is reused to hold the interleaved reconstruction for this comparison.
        rgb_from_planes(*reconstruction, std::span<std::uint8_t, kImageBytes>(rgb.data(), kImageBytes));
        EXPECT_EQ(decoded_rgb, rgb) << what;
        // Restores the original interleaved picture in `rgb`, which the next compress_rgb_into
        // call reads.
        rgb_from_planes(*picture, std::span<std::uint8_t, kImageBytes>(rgb.data(), kImageBytes));
      }
    }
  }
}

// A damaged or cut-short stream gives the same error on two threads as on
// one, and expand_to_rgb leaves the picture it was given alone.
TEST(ImageCodec, TwoThreadsReportTheSameErrors) {
  auto picture = test_support::photograph("coffee");
  const std::vector<std::uint8_t> stream = test_support::compress(*picture);
  // Empty, cut at 100 bytes, one byte short, all one bits, and below two copies with a whole byte
  // inverted at a third and at two thirds of the stream.
  std::vector<std::vector<std::uint8_t>> damaged = {
      {},
      std::vector<std::uint8_t>(stream.begin(), stream.begin() + 100),
      std::vector<std::uint8_t>(stream.begin(), stream.end() - 1),
      std::vector<std::uint8_t>(4096, 0xFF),
  };
  for (std::size_t at : {stream.size() / 3, stream.size() * 2 / 3}) {
    damaged.push_back(stream);
    damaged.back()[at] ^= 0xFF;
  }
  auto work = test_support::blank_picture();
  // 0x5A is a marker value: any byte still holding it was never written by expand_to_rgb.
  std::vector<std::uint8_t> rgb(kImageBytes, 0x5A);
  for (std::size_t k = 0; k < damaged.size(); ++k) {
    const Status one = expand_image(damaged[k], *work, 1);
    EXPECT_EQ(expand_image(damaged[k], *work, 2), one) << "case " << k;
    EXPECT_EQ(expand_to_rgb(damaged[k], *work, std::span<std::uint8_t, kImageBytes>(rgb.data(), kImageBytes), 2), one)
        << "case " << k;
    // Only a failing decode is held to leaving the output untouched; a successful one may
    // overwrite it.
    if (one != Status::ok) {
      EXPECT_TRUE(std::all_of(rgb.begin(), rgb.end(), [](std::uint8_t b) { return b == 0x5A; })) << "case " << k;
    }
  }
}

}  // namespace
}  // namespace rankpic
