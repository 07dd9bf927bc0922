// WebP reading through libwebp: lossy and lossless, alpha dropped, and the
// damaged and oversized files refused with one line, before their pixels.
#include "picture_files/webp.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <string>
#include <vector>

#include "picture_fixtures.h"

namespace rankpic {
namespace {

using test_support::Bytes;
using test_support::read_as;
using test_support::Rgb;

Picture gradient(std::uint32_t width, std::uint32_t height) {
  return test_support::drawn(width, height, [](int x, int y) { return Rgb{x * 8, y * 8, 100}; });
}

TEST(Webp, ReadsLosslessExactlyAndLossyClose) {
  const Picture picture = gradient(24, 16);
  const auto lossless = read_as(test_support::webp_of(picture, true), FileFormat::webp);
  ASSERT_EQ(lossless.error, "");
  EXPECT_EQ(lossless.picture.width, 24u);
  EXPECT_EQ(lossless.picture.height, 16u);
  EXPECT_EQ(lossless.picture.rgb, picture.rgb);

  const auto lossy = read_as(test_support::webp_of(picture, false), FileFormat::webp);
  ASSERT_EQ(lossy.error, "");
  ASSERT_EQ(lossy.picture.rgb.size(), picture.rgb.size());
  int largest = 0;
  for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
    largest = std::max(largest, std::abs(int(lossy.picture.rgb[i]) - int(picture.rgb[i])));
  }
  EXPECT_LT(largest, 24);
}

TEST(Webp, DropsAlphaKeepingTheColour) {
  // Transparent and opaque pixels side by side, each colour kept exactly.
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 8 * 8; ++i) {
    for (std::uint8_t v :
         {std::uint8_t(i * 3), std::uint8_t(200 - i), std::uint8_t(40), std::uint8_t(i % 2 ? 0 : 255)}) {
      rgba.push_back(v);
    }
  }
  WebPConfig config;
  ASSERT_TRUE(WebPConfigInit(&config));
  config.lossless = 1;
  config.exact = 1;  // keep the colour under transparent pixels
  WebPPicture input;
  ASSERT_TRUE(WebPPictureInit(&input));
  input.use_argb = 1;
  input.width = input.height = 8;
  ASSERT_TRUE(WebPPictureImportRGBA(&input, rgba.data(), 8 * 4));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  input.writer = WebPMemoryWrite;
  input.custom_ptr = &writer;
  ASSERT_TRUE(WebPEncode(&config, &input));
  const Bytes webp(writer.mem, writer.mem + writer.size);
  WebPPictureFree(&input);
  WebPMemoryWriterClear(&writer);

  const auto read = read_as(webp, FileFormat::webp);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.picture.rgb.size(), 8u * 8 * 3);
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(read.picture.rgb[3 * i], rgba[4 * i]) << i;
    EXPECT_EQ(read.picture.rgb[3 * i + 1], rgba[4 * i + 1]) << i;
    EXPECT_EQ(read.picture.rgb[3 * i + 2], rgba[4 * i + 2]) << i;
  }
}

// A RIFF header with a VP8X chunk: flags, then the canvas size less one in
// three bytes each, little-endian.
Bytes vp8x(std::uint32_t riff_size, std::uint8_t flags, std::uint32_t width, std::uint32_t height) {
  Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, flags, 0, 0, 0};
  for (int i = 0; i < 4; ++i) file[4 + std::size_t(i)] = std::uint8_t(riff_size >> (8 * i));
  for (const std::uint32_t side : {width - 1, height - 1}) {
    for (int i = 0; i < 3; ++i) file.push_back(std::uint8_t(side >> (8 * i)));
  }
  return file;
}

TEST(Webp, DamagedAndOversizedFilesGiveOneClearLine) {
  const Bytes good = test_support::webp_of(gradient(40, 30), false);
  Bytes bad_start = good;
  bad_start[23] ^= 0xFF;  // the key frame's start code
  // Lossless data is checked as it is decoded: scrambled, it fails.
  Bytes bad_data = test_support::webp_of(gradient(40, 30), true);
  for (std::size_t i = 30; i < bad_data.size(); ++i) bad_data[i] = std::uint8_t(i * 37);
  ReadLimits small_input;
  small_input.max_input_bytes = good.size() - 1;

  struct Case {
    const char* name;
    Bytes bytes;
    ReadLimits limits;
    std::string error;
  };
  const Case cases[] = {
      {"not a WebP", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, {}, "not a WebP picture"},
      {"header only", {good.begin(), good.begin() + 12}, {}, "truncated WebP"},
      {"cut in the frame header", {good.begin(), good.begin() + 24}, {}, "truncated WebP"},
      {"cut in the data", {good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)}, {}, "truncated WebP"},
      {"frame start code wrong", bad_start, {}, "damaged WebP"},
      {"lossless data scrambled", bad_data, {}, "damaged WebP"},
      {"an animation", vp8x(200, 0x02, 16, 16), {}, "animated WebP is not supported"},
      // Refused from the header: nothing of the size is allocated or read.
      {"12000 x 12000", vp8x(200, 0, 12000, 12000), {}, "12000 x 12000 is larger than the limit of 100000000 pixels"},
      {"a RIFF size above the input limit", good, small_input,
       "WebP file of " + std::to_string(good.size()) + " bytes, more than the limit of " +
           std::to_string(good.size() - 1) + " bytes"},
  };
  for (const Case& c : cases) {
    const auto read = read_as(c.bytes, FileFormat::webp, c.limits);
    EXPECT_EQ(read.error, c.error) << c.name;
    EXPECT_TRUE(read.picture.rgb.empty()) << c.name;
  }
  // A RIFF size of 4 GB with nothing behind it: refused at once, not allocated.
  const auto declared = read_as(vp8x(0xFFFFFFF0u, 0, 16, 16), FileFormat::webp);
  EXPECT_EQ(declared.error, "WebP file of 4294967288 bytes, more than the limit of 1 GiB");
  EXPECT_EQ(declared.consumed, 12u);
}

}  // namespace
}  // namespace rankpic
