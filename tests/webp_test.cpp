// WebP reading through libwebp: lossy and lossless, alpha blended, shrinking
// by libwebp's scaler, and the damaged and oversized files refused with one
// line, before their pixels.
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

TEST(Webp, BlendsAlphaOverTheBackground) {
  // Pixels of alpha 0, 128 and 255 in turn, the colour under the transparent
  // ones kept in the file.
  Bytes rgba;
  for (int i = 0; i < 8 * 8; ++i) {
    const int alpha = i % 3 == 0 ? 0 : i % 3 == 1 ? 128 : 255;
    for (const int v : {i * 3, 200 - i, 40, alpha}) rgba.push_back(std::uint8_t(v));
  }
  const Bytes webp = test_support::webp_rgba_of(8, 8, rgba);
  for (const Colour background : {Colour{0, 0, 0}, Colour{255, 0, 255}}) {
    DecodeOptions options;
    options.background = background;
    const auto read = read_as(webp, FileFormat::webp, {}, options);
    ASSERT_EQ(read.error, "");
    EXPECT_TRUE(read.picture.had_alpha);
    ASSERT_EQ(read.picture.rgb.size(), 8u * 8 * 3);
    const int under[3] = {background.r, background.g, background.b};
    for (std::size_t i = 0; i < 64; ++i) {
      const unsigned alpha = rgba[4 * i + 3];
      for (std::size_t c = 0; c < 3; ++c) {
        const unsigned expected = (rgba[4 * i + c] * alpha + unsigned(under[c]) * (255 - alpha) + 127) / 255;
        EXPECT_EQ(read.picture.rgb[3 * i + c], expected) << "pixel " << i << ", channel " << c;
      }
    }
  }
  EXPECT_FALSE(read_as(test_support::webp_of(gradient(8, 8), true), FileFormat::webp).picture.had_alpha);
}

TEST(Webp, ShrinksWithLibwebpsScalerToTheLeastSizeAsked) {
  const Picture picture = gradient(200, 120);
  struct Case {
    Size least, decoded;
  };
  const Case cases[] = {
      {{100, 60}, {100, 60}},    // half on each axis
      {{50, 120}, {50, 120}},    // one axis only
      {{400, 30}, {200, 30}},    // never larger than the picture
      {{200, 120}, {200, 120}},  // the picture's own size
  };
  for (const bool lossless : {false, true}) {
    const Bytes webp = test_support::webp_of(picture, lossless);
    for (const Case& c : cases) {
      DecodeOptions options;
      options.least_size = [&c](Size own) {
        EXPECT_EQ(own, (Size{200, 120}));
        return c.least;
      };
      const auto read = read_as(webp, FileFormat::webp, {}, options);
      ASSERT_EQ(read.error, "");
      EXPECT_EQ((Size{read.picture.width, read.picture.height}), c.decoded) << c.least.width << " x " << c.least.height;
      ASSERT_EQ(read.picture.rgb.size(), std::size_t(c.decoded.width) * c.decoded.height * 3);
      // The gradient's middle, wherever the picture is scaled to: about (100 * 8 % 256, 60 * 8, 100).
      const Rgb middle = test_support::pixel_of(read.picture, int(c.decoded.width / 2), int(c.decoded.height / 2));
      EXPECT_NEAR(middle.b, 100, 6) << c.least.width << " x " << c.least.height;
    }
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

// One RIFF chunk: tag, little-endian size, payload, a padding byte if odd.
Bytes chunk(const char* tag, const Bytes& payload) {
  Bytes out(tag, tag + 4);
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(payload.size() >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2) out.push_back(0);
  return out;
}

// A WebP file of the given chunks, its RIFF size counting them all.
Bytes riff_of(std::initializer_list<Bytes> chunks) {
  Bytes body = {'W', 'E', 'B', 'P'};
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes file = chunk("RIFF", body);
  return file;
}

// The VP8X chunk of a still picture: no flags, the canvas size less one.
Bytes vp8x_chunk(std::uint32_t width, std::uint32_t height) {
  Bytes payload(4, 0);
  for (const std::uint32_t side : {width - 1, height - 1}) {
    for (int i = 0; i < 3; ++i) payload.push_back(std::uint8_t(side >> (8 * i)));
  }
  return chunk("VP8X", payload);
}

// The image chunk (VP8L) of a lossless picture.
Bytes image_chunk_of(const Picture& picture) {
  const Bytes file = test_support::webp_of(picture, true);
  return {file.begin() + 12, file.end()};
}

TEST(Webp, ReadsOnlyTheChunksThatMakeThePicture) {
  const Picture picture = gradient(24, 16);
  const Bytes image = image_chunk_of(picture);
  const Bytes exif = chunk("EXIF", Bytes(5000, 'e'));
  const Bytes frame = chunk("ANMF", Bytes(16, 0));
  // Image chunks cut short inside files whose RIFF size is right: libwebp
  // finds the lossless data broken, and waits for more lossy data.
  const auto cut = [](Bytes image_chunk, std::size_t payload) {
    image_chunk.resize(8 + payload);
    for (int i = 0; i < 4; ++i) image_chunk[4 + std::size_t(i)] = std::uint8_t(payload >> (8 * i));
    return image_chunk;
  };
  const Bytes lossy_file = test_support::webp_of(picture, false);
  const Bytes lossy(lossy_file.begin() + 12, lossy_file.end());
  ReadLimits small_metadata;
  small_metadata.max_metadata_bytes = 4096;
  ReadLimits small_memory;
  small_memory.max_decode_bytes = 24 * 16 * 7;  // the RGB and ARGB pixels, not the compressed data besides

  struct Case {
    const char* name;
    Bytes bytes;
    ReadLimits limits;
    std::string error;
  };
  const Case cases[] = {
      {"metadata before the picture", riff_of({vp8x_chunk(24, 16), exif, image, exif}), {}, ""},
      {"an unknown chunk after the picture", riff_of({image, chunk("JUNK", Bytes(999, 'j'))}), {}, ""},
      {"metadata above its limit", riff_of({vp8x_chunk(24, 16), exif, image}), small_metadata,
       "more than 4 KiB before the pixels"},
      {"animation frames, though the flag says none",
       riff_of({vp8x_chunk(24, 16), chunk("ANIM", Bytes(6, 0)), frame}),
       {},
       "animated WebP is not supported"},
      {"metadata and no picture", riff_of({vp8x_chunk(24, 16), exif}), {}, "damaged WebP: no picture in it"},
      {"lossless data shorter than the picture", riff_of({cut(image, 12)}), {}, "damaged WebP"},
      {"lossy data shorter than the picture",
       riff_of({cut(lossy, (lossy.size() - 8) / 2)}),
       {},
       "damaged WebP: the picture's data ends before the picture"},
      {"more decoding memory than the limit", riff_of({image}), small_memory,
       "24 x 16 lossless WebP: decoding it takes 1 MiB, more than the limit of 2688 bytes"},
  };
  for (const Case& c : cases) {
    const auto read = read_as(c.bytes, FileFormat::webp, c.limits);
    EXPECT_EQ(read.error, c.error) << c.name;
    EXPECT_TRUE(c.error.empty() ? read.picture.rgb == picture.rgb : read.picture.rgb.empty()) << c.name;
  }
  // Nothing after the picture's data is read, however much the chunk claims.
  Bytes padded = image;
  padded.insert(padded.end(), 100000, 0);
  for (int i = 0; i < 4; ++i) padded[4 + std::size_t(i)] = std::uint8_t((padded.size() - 8) >> (8 * i));
  const auto read = read_as(riff_of({padded}), FileFormat::webp);
  ASSERT_EQ(read.error, "");
  EXPECT_TRUE(read.picture.rgb == picture.rgb);
  EXPECT_LT(read.consumed, 12 + image.size() + 65536);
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
