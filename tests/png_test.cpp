// PNG reading and writing: every colour type and bit depth becomes 8-bit RGB,
// shown on tiny pictures written here with libpng.
#include "picture_files/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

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

std::string read_from_memory(std::vector<std::uint8_t> bytes, int width, int height, std::vector<std::uint8_t>& rgb) {
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  const std::string error = read_png(file, width, height, rgb);
  std::fclose(file);
  return error;
}

std::vector<int> as_ints(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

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
      {"rgba 8, alpha dropped",
       {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {10, 20, 30, 0, 40, 50, 60, 255}},
       {10, 20, 30, 40, 50, 60}},
      {"rgba 16", {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {0xFFFF, 0x0000, 0x8080, 0x1234}}, {255, 0, 128}},
      {"grey 8", {3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 77, 255}}, {0, 0, 0, 77, 77, 77, 255, 255, 255}},
      {"grey 1", {3, 1, PNG_COLOR_TYPE_GRAY, 1, {1, 0, 1}}, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
      {"grey 2", {4, 1, PNG_COLOR_TYPE_GRAY, 2, {0, 1, 2, 3}}, {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}},
      {"grey 4", {2, 1, PNG_COLOR_TYPE_GRAY, 4, {5, 15}}, {85, 85, 85, 255, 255, 255}},
      {"grey 16", {1, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12FF}}, {19, 19, 19}},
      {"grey 8 with a transparent value",
       {2, 1, PNG_COLOR_TYPE_GRAY, 8, {77, 78}, {}, {}, 77},
       {77, 77, 77, 78, 78, 78}},
      {"grey+alpha 8", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {77, 0, 200, 255}}, {77, 77, 77, 200, 200, 200}},
      {"grey+alpha 16", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0xFFFF, 0}}, {255, 255, 255}},
      {"palette 8 with tRNS",
       {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, {{255, 0, 0}, {0, 128, 255}, {9, 9, 9}}, {0, 128}},
       {255, 0, 0, 0, 128, 255, 9, 9, 9}},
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
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgb;
    ASSERT_EQ(read_from_memory(make_png(c.png), c.png.width, c.png.height, rgb), "") << c.name;
    EXPECT_EQ(as_ints(rgb), c.rgb) << c.name;
  }
}

TEST(Png, RejectsOtherSizesAndDamagedFiles) {
  const std::vector<std::uint8_t> good = make_png({3, 2, PNG_COLOR_TYPE_RGB, 8, std::vector<int>(18, 99)});
  std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() - 20));  // inside IDAT
  std::vector<std::uint8_t> bad_crc = good;
  bad_crc[29] ^= 1;  // the last byte of the IHDR chunk's CRC

  struct Case {
    std::vector<std::uint8_t> bytes;
    int width, height;
    std::string error;  // a prefix of the message
  };
  const std::string gif = "GIF89a and more";
  const Case cases[] = {
      {good, 640, 400, "3 x 2, expected 640 x 400"},
      {good, 3, 3, "3 x 2, expected 3 x 3"},
      {{gif.begin(), gif.end()}, 3, 2, "not a PNG picture"},
      {{}, 3, 2, "not a PNG picture"},
      {{good.begin(), good.begin() + 8}, 3, 2, "damaged PNG: "},
      {cut, 3, 2, "damaged PNG: "},
      {bad_crc, 3, 2, "damaged PNG: "},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgb;
    const std::string error = read_from_memory(c.bytes, c.width, c.height, rgb);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    EXPECT_GT(error.size(), c.error.size() - 1);
  }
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

}  // namespace
}  // namespace rankpic
