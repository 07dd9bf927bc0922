// PNG reading and writing: every colour type and bit depth becomes 8-bit RGB,
// shown on tiny pictures written here with libpng, and hostile files stop the
// reader early with one clear line.
#include "picture_files/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "picture_fixtures.h"

namespace rankpic {
namespace {

struct PngRecipe {
  int width, height;
  int colour_type, bit_depth;
  std::vector<int> samples;                  // row by row, channel by channel (palette: indices)
  std::vector<png_color> palette = {};       // for PNG_COLOR_TYPE_PALETTE
  std::vector<png_byte> palette_alpha = {};  // tRNS for a palette
  int transparent_grey = -1;                 // tRNS for grey
  bool interlaced = false;
};

int channels_of(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Writes the samples exactly as given: packed below 8 bits, big-endian at 16.
std::vector<std::uint8_t> make_png(const PngRecipe& recipe) {
  const int per_row = recipe.width * channels_of(recipe.colour_type);
  std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(recipe.height));
  for (int y = 0; y < recipe.height; ++y) {
    std::vector<png_byte>& row = rows[std::size_t(y)];
    row.assign(std::size_t(per_row * recipe.bit_depth + 7) / 8, 0);
    for (int i = 0; i < per_row; ++i) {
      const int v = recipe.samples[std::size_t(y * per_row + i)];
      if (recipe.bit_depth == 16) {
        row[std::size_t(2 * i)] = png_byte(v >> 8);
        row[std::size_t(2 * i + 1)] = png_byte(v & 255);
      } else {
        const int bit = i * recipe.bit_depth;
        row[std::size_t(bit / 8)] |= png_byte(v << (8 - recipe.bit_depth - bit % 8));
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());

  std::vector<std::uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &bytes, append, nullptr);
  png_set_IHDR(png, info, png_uint_32(recipe.width), png_uint_32(recipe.height), recipe.bit_depth, recipe.colour_type,
               recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!recipe.palette.empty()) png_set_PLTE(png, info, recipe.palette.data(), int(recipe.palette.size()));
  if (!recipe.palette_alpha.empty()) {
    png_set_tRNS(png, info, recipe.palette_alpha.data(), int(recipe.palette_alpha.size()), nullptr);
  }
  if (recipe.transparent_grey >= 0) {
    png_color_16 grey{};
    grey.gray = png_uint_16(recipe.transparent_grey);
    png_set_tRNS(png, info, nullptr, 0, &grey);
  }
  png_write_info(png, info);
  if (recipe.interlaced) png_set_interlace_handling(png);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

using test_support::Bytes;
using test_support::joined;
using test_support::read_as;

// Reads a PNG, which must be of the given size.
std::string read_from_memory(const Bytes& bytes, int width, int height, std::vector<std::uint8_t>& rgb,
                             const ReadLimits& limits = {}) {
  test_support::ReadOutcome read = read_as(bytes, FileFormat::png, limits);
  if (!read.error.empty()) return read.error;
  if (read.picture.width != std::uint32_t(width) || read.picture.height != std::uint32_t(height)) {
    return "read as " + std::to_string(read.picture.width) + " x " + std::to_string(read.picture.height);
  }
  rgb.assign(read.picture.rgb.begin(), read.picture.rgb.end());
  return {};
}

template <class Container>
std::vector<int> as_ints(const Container& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(Png, ReadsEveryColourTypeAndDepthAsEightBitRgb) {
  struct Case {
    const char* name;
    PngRecipe png;
    std::vector<int> rgb;
  };
  const Case cases[] = {
      {"rgb 8", {2, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 200, 100, 0}}, {10, 20, 30, 200, 100, 0}},
      // 16 bits are scaled and rounded: 0x12FF is 18.9 in 8 bits, so 19 rather than its high byte 18.
      {"rgb 16", {1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12FF, 0x0080, 0xFFFF}}, {19, 0, 255}},
      // Alpha is blended over the background, black unless told.
      {"rgba 8, blended over black",
       {3, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {10, 20, 30, 0, 40, 50, 60, 255, 200, 100, 0, 128}},
       {0, 0, 0, 40, 50, 60, 100, 50, 0}},
      // Alpha 0x1234 is 18 in 8 bits: 255, 0 and 128 become 18, 0 and 9.
      {"rgba 16", {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {0xFFFF, 0x0000, 0x8080, 0x1234}}, {18, 0, 9}},
      {"grey 8", {3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 77, 255}}, {0, 0, 0, 77, 77, 77, 255, 255, 255}},
      {"grey 1", {3, 1, PNG_COLOR_TYPE_GRAY, 1, {1, 0, 1}}, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
      {"grey 2", {4, 1, PNG_COLOR_TYPE_GRAY, 2, {0, 1, 2, 3}}, {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}},
      {"grey 4", {2, 1, PNG_COLOR_TYPE_GRAY, 4, {5, 15}}, {85, 85, 85, 255, 255, 255}},
      {"grey 16", {1, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12FF}}, {19, 19, 19}},
      {"grey 8 with a transparent value", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {77, 78}, {}, {}, 77}, {0, 0, 0, 78, 78, 78}},
      {"grey+alpha 8", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {77, 0, 200, 255}}, {0, 0, 0, 200, 200, 200}},
      {"grey+alpha 16", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0xFFFF, 0, 0xFFFF, 0x8080}}, {0, 0, 0, 128, 128, 128}},
      // The third entry has no alpha in tRNS: opaque.
      {"palette 8 with tRNS",
       {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, {{255, 0, 0}, {0, 128, 255}, {9, 9, 9}}, {0, 128}},
       {0, 0, 0, 0, 64, 128, 9, 9, 9}},
      {"palette 1",
       {3, 1, PNG_COLOR_TYPE_PALETTE, 1, {1, 0, 1}, {{1, 2, 3}, {250, 251, 252}}},
       {250, 251, 252, 1, 2, 3, 250, 251, 252}},
      {"palette 4",
       {2, 1, PNG_COLOR_TYPE_PALETTE, 4, {3, 1}, {{0, 0, 0}, {7, 8, 9}, {0, 0, 0}, {40, 50, 60}}},
       {40, 50, 60, 7, 8, 9}},
      {"rgb 8 interlaced",
       {3,
        3,
        PNG_COLOR_TYPE_RGB,
        8,
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
        {},
        {},
        -1,
        true},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}},
      // Each pass's pixels blended where they belong: opaque where x + y is
      // even, half transparent where odd.
      {"rgba 8 interlaced",
       {9,
        9,
        PNG_COLOR_TYPE_RGB_ALPHA,
        8,
        [] {
          std::vector<int> samples;
          for (int i = 0; i < 81; ++i)
            samples.insert(samples.end(), {i, 2 * i, 250 - i, (i % 9 + i / 9) % 2 ? 128 : 255});
          return samples;
        }(),
        {},
        {},
        -1,
        true},
       [] {
         std::vector<int> rgb;
         for (int i = 0; i < 81; ++i) {
           const bool half = (i % 9 + i / 9) % 2;
           for (const int v : {i, 2 * i, 250 - i}) rgb.push_back(half ? (v * 128 + 127) / 255 : v);
         }
         return rgb;
       }()},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgb;
    ASSERT_EQ(read_from_memory(make_png(c.png), c.png.width, c.png.height, rgb), "") << c.name;
    EXPECT_EQ(as_ints(rgb), c.rgb) << c.name;
  }
}

TEST(Png, RejectsDamagedFilesWithOneClearLine) {
  std::vector<int> samples(16 * 16 * 3);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = int((i * 2654435761u) >> 7) & 255;
  const Bytes good = make_png({16, 16, PNG_COLOR_TYPE_RGB, 8, samples});
  const std::size_t image_data = test_support::as_text(good).find("IDAT") + 4;
  Bytes bad_crc = good;
  bad_crc[29] ^= 1;  // the last byte of the IHDR chunk's CRC
  // Compressed data that zlib cannot inflate, in a chunk whose CRC is right:
  // libpng reports it only as a benign error.
  const Picture picture = test_support::drawn(64, 64, [](int x, int y) {
    return test_support::Rgb{x * 4, y * 4, (x * y) % 256};
  });
  // A zlib header, ten rows of zero samples in a stored block, then a block of
  // type 3, which does not exist.
  constexpr std::size_t kTenRows = 10 * (1 + 64 * 3);
  Bytes corrupt_data(7 + kTenRows + 1, 0);
  for (const auto& [at, value] : {std::pair<std::size_t, std::size_t>{0, 0x78},
                                  {1, 0x01},
                                  {3, kTenRows & 0xFF},
                                  {4, kTenRows >> 8},
                                  {5, ~kTenRows & 0xFF},
                                  {6, (~kTenRows >> 8) & 0xFF},
                                  {7 + kTenRows, 0x07}}) {
    corrupt_data[at] = std::uint8_t(value);
  }
  const Bytes corrupt = joined({test_support::png_start(64, 64), test_support::png_chunk("IDAT", corrupt_data),
                                test_support::png_chunk("IEND", {})});
  // An ancillary chunk with a wrong CRC before the pixels: skipped unread, as ever.
  Bytes bad_text = test_support::png_chunk("tEXt", {'a', 0, 'b'});
  bad_text.back() ^= 1;
  const Bytes text_then_good = joined({test_support::png_start(64, 64), bad_text,
                                       test_support::png_chunk("IDAT", test_support::png_image_data(picture)),
                                       test_support::png_chunk("IEND", {})});

  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  const std::string gif = "GIF89a and more";
  const Case cases[] = {
      {"another format", {gif.begin(), gif.end()}, "not a PNG picture"},
      {"empty", {}, "not a PNG picture"},
      {"signature only", {good.begin(), good.begin() + 8}, "truncated PNG"},
      {"cut in the header", {good.begin(), good.begin() + 20}, "truncated PNG"},
      {"cut in the image data", {good.begin(), good.begin() + std::ptrdiff_t(image_data + 100)}, "truncated PNG"},
      {"bad CRC", bad_crc, "damaged PNG: IHDR: CRC error"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgb;
    EXPECT_EQ(read_from_memory(c.bytes, 16, 16, rgb), c.error) << c.name;
  }
  std::vector<std::uint8_t> rgb;
  EXPECT_EQ(read_from_memory(corrupt, 64, 64, rgb), "damaged PNG: IDAT: ADLER32 checksum mismatch");
  EXPECT_EQ(read_from_memory(text_then_good, 64, 64, rgb), "");
}

TEST(Png, WritesEightBitRgbThatReadsBackExactly) {
  std::vector<std::uint8_t> rgb(7 * 5 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 37 + 11);
  std::vector<std::uint8_t> png;
  ASSERT_EQ(write_png(rgb, 7, 5, png), "");
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(png[28], PNG_INTERLACE_NONE);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(read_from_memory(png, 7, 5, back), "");
  EXPECT_EQ(back, rgb);
  EXPECT_NE(write_png(rgb, 7, 4, png), "") << "pixels that do not match the size";
}

// The start of a file that declares a size, with the start of its image data.
Bytes declaring(std::uint32_t width, std::uint32_t height) {
  Bytes png = test_support::png_start(width, height);
  const Bytes idat = test_support::png_chunk("IDAT", {0x78, 0x9C});
  png.insert(png.end(), idat.begin(), idat.end());
  return png;
}

TEST(Png, RefusesDeclaredSizesAboveTheLimitsBeforeAllocating) {
  ReadLimits tiny;
  tiny.max_pixels = 100;
  tiny.max_side = 20;
  struct Case {
    std::uint32_t width, height;
    ReadLimits limits;
    std::string error;
  };
  const Case cases[] = {
      {70000, 1, {}, "70000 x 1 is larger than the limit of 65500 pixels a side"},
      {1, 70000, {}, "1 x 70000 is larger than the limit of 65500 pixels a side"},
      // 60000 x 60000 would need 10.8 GB: refused, not allocated.
      {60000, 60000, {}, "60000 x 60000 is larger than the limit of 100000000 pixels"},
      {11, 10, tiny, "11 x 10 is larger than the limit of 100 pixels"},
      {21, 1, tiny, "21 x 1 is larger than the limit of 20 pixels a side"},
  };
  for (const Case& c : cases) {
    const auto read = read_as(declaring(c.width, c.height), FileFormat::png, c.limits);
    EXPECT_EQ(read.error, c.error);
    EXPECT_TRUE(read.picture.rgb.empty());
  }
  // Just inside the limits the reader goes on to the pixels, which are missing here.
  EXPECT_EQ(read_as(declaring(10, 10), FileFormat::png, tiny).error, "truncated PNG");
}

TEST(Png, EndlessMetadataStopsAtTheLimit) {
  const Picture picture = test_support::drawn(4, 4, [](int x, int y) { return test_support::Rgb{x * 60, y * 60, 7}; });
  Bytes text;
  const std::string words = "Comment\0a chunk that no one reads";
  for (int i = 0; i < 8000; ++i) {
    const Bytes chunk = test_support::png_chunk(i % 2 ? "tEXt" : "zzZz", {words.begin(), words.end()});
    text.insert(text.end(), chunk.begin(), chunk.end());
  }
  const Bytes png = joined({test_support::png_start(4, 4), text,
                            test_support::png_chunk("IDAT", test_support::png_image_data(picture)),
                            test_support::png_chunk("IEND", {})});
  ASSERT_GT(png.size(), 150'000u);

  // Skipped unread within the limits...
  const auto read = read_as(png, FileFormat::png);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.picture.rgb, picture.rgb);
  // ...and a reader that would read them forever stops at the limit.
  ReadLimits limits;
  limits.max_metadata_bytes = 64 << 10;
  const auto stopped = read_as(png, FileFormat::png, limits);
  EXPECT_EQ(stopped.error, "more than 64 KiB before the pixels");
  EXPECT_EQ(stopped.consumed, 64u << 10);
}

TEST(Png, StopsReadingAtTheLastRow) {
  const Picture picture = test_support::drawn(16, 16, [](int x, int y) {
    return test_support::Rgb{x * 16, y * 16, (x * y) & 255};
  });
  const Bytes idat = test_support::png_chunk("IDAT", test_support::png_image_data(picture));
  // A chunk after the pixels that claims 2 GB and holds nothing: a reader
  // that went on would find the file truncated.
  const Bytes huge_chunk = {0x7F, 0xFF, 0xFF, 0xFF, 'z', 'z', 'z', 'Z'};
  // 40 MB of zeros compressed after the rows inside the image data: some
  // 40 KB that a reader going on would inflate to the end.
  const Bytes padded = test_support::png_image_data(picture, 40u << 20);
  ASSERT_GT(padded.size(), 30'000u);
  Bytes padded_chunks;
  for (std::size_t at = 0; at < padded.size(); at += 4096) {
    const Bytes part(padded.begin() + std::ptrdiff_t(at),
                     padded.begin() + std::ptrdiff_t(std::min(padded.size(), at + 4096)));
    const Bytes chunk = test_support::png_chunk("IDAT", part);
    padded_chunks.insert(padded_chunks.end(), chunk.begin(), chunk.end());
  }
  Bytes interlaced = make_png({16, 16, PNG_COLOR_TYPE_RGB, 8, as_ints(picture.rgb), {}, {}, -1, true});
  interlaced.resize(interlaced.size() - 12);  // without IEND

  struct Case {
    const char* name;
    Bytes png;
  };
  const Case cases[] = {
      {"a 2 GB chunk after the image data", joined({test_support::png_start(16, 16), idat, huge_chunk})},
      {"the same, interlaced", joined({interlaced, huge_chunk})},
      {"compressed data after the rows", joined({test_support::png_start(16, 16), padded_chunks})},
  };
  for (const Case& c : cases) {
    const auto read = read_as(c.png, FileFormat::png);
    ASSERT_EQ(read.error, "") << c.name;
    EXPECT_EQ(read.picture.rgb, picture.rgb) << c.name;
    // One piece of input at most past what the rows needed.
    EXPECT_LT(read.consumed, 12'000u) << c.name;
  }
}

TEST(Png, BoundsTheWholeInput) {
  std::minstd_rand random(7);
  const Picture noise = test_support::drawn(64, 64, [&random](int, int) {
    const auto h = std::uint32_t(random());
    return test_support::Rgb{int(h & 255), int((h >> 8) & 255), int((h >> 16) & 255)};
  });
  const Bytes png = test_support::png_of(noise);
  ASSERT_GT(png.size(), 8192u);
  ReadLimits limits;
  limits.max_input_bytes = 4096;
  const auto read = read_as(png, FileFormat::png, limits);
  EXPECT_EQ(read.error, "more than 4 KiB of input");
  EXPECT_EQ(read.consumed, 4096u);
  EXPECT_EQ(read_as(png, FileFormat::png).picture.rgb, noise.rgb);
}

}  // namespace
}  // namespace rankpic
