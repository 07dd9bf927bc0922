// Bringing pictures of other sizes to 640 x 400: where each part of the
// picture lands in each mode, the padding, and the light the filter works in.
#include "picture_files/fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture_fixtures.h"

namespace rankpic {
namespace {

using test_support::pixel_of;
using test_support::Rgb;

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
constexpr Colour kPad{16, 32, 48};
constexpr Rgb kPadRgb{16, 32, 48};

struct Expected {
  int x, y;
  Rgb colour;
  int tolerance;  // 0 for pixels that must be exactly the padding
};

void expect_at(const Picture& picture, const std::vector<Expected>& points, const std::string& name) {
  for (const Expected& e : points) {
    const Rgb got = pixel_of(picture, e.x, e.y);
    const std::string where = name + " at (" + std::to_string(e.x) + ", " + std::to_string(e.y) + ")";
    EXPECT_NEAR(got.r, e.colour.r, e.tolerance) << where << ": " << got;
    EXPECT_NEAR(got.g, e.colour.g, e.tolerance) << where << ": " << got;
    EXPECT_NEAR(got.b, e.colour.b, e.tolerance) << where << ": " << got;
  }
}

TEST(Fit, EachModePutsThePictureWhereItBelongs) {
  struct Case {
    const char* name;
    Picture picture;
    Fit fit;
    std::vector<Expected> points;
  };
  const Case cases[] = {
      // Quadrants, twice as tall as wide: each quadrant stays in its corner.
      {"stretch",
       test_support::drawn(
           320, 800, [](int x, int y) { return y < 400 ? (x < 160 ? kRed : kGreen) : (x < 160 ? kBlue : kWhite); }),
       Fit::stretch,
       {{1, 1, kRed, 2},
        {160, 100, kRed, 2},
        {638, 1, kGreen, 2},
        {480, 100, kGreen, 2},
        {1, 398, kBlue, 2},
        {160, 300, kBlue, 2},
        {638, 398, kWhite, 2},
        {480, 300, kWhite, 2}}},
      // Upright stripes, 3.2 times as wide as tall, halved: columns 640 to
      // 1919 remain, green and blue, and the outer stripes are cut off with
      // 40 columns to spare for the filter's reach.
      {"cover, wide",
       test_support::drawn(2560, 800,
                           [](int x, int) { return x < 600    ? kRed
                                                   : x < 1280 ? kGreen
                                                   : x < 1960 ? kBlue
                                                              : kWhite; }),
       Fit::cover,
       {{0, 0, kGreen, 2},
        {0, 399, kGreen, 2},
        {300, 200, kGreen, 2},
        {340, 200, kBlue, 2},
        {639, 0, kBlue, 2},
        {639, 399, kBlue, 2}}},
      // Bands, 2.5 times as tall as wide, scaled by 1.6: rows 375 to 624
      // remain, green and blue, with 40 rows to spare above and below.
      {"cover, tall",
       test_support::drawn(400, 1000,
                           [](int, int y) { return y < 335   ? kRed
                                                   : y < 500 ? kGreen
                                                   : y < 665 ? kBlue
                                                             : kWhite; }),
       Fit::cover,
       {{0, 0, kGreen, 2},
        {639, 0, kGreen, 2},
        {320, 180, kGreen, 2},
        {320, 220, kBlue, 2},
        {0, 399, kBlue, 2},
        {639, 399, kBlue, 2}}},
      // Green with a red top left corner, twice as wide as 640 x 400 is: halved
      // to 640 x 200 between 100 rows of padding above and below.
      {"contain, wide",
       test_support::drawn(1280, 400, [](int x, int y) { return x < 40 && y < 40 ? kRed : kGreen; }),
       Fit::contain,
       {{0, 0, kPadRgb, 0},
        {639, 99, kPadRgb, 0},
        {5, 105, kRed, 2},
        {320, 100, kGreen, 2},
        {320, 200, kGreen, 2},
        {639, 299, kGreen, 2},
        {0, 300, kPadRgb, 0},
        {639, 399, kPadRgb, 0}}},
      // 160 x 200 doubled to 320 x 400, centred between 160 columns of padding.
      {"contain, tall",
       test_support::drawn(160, 200, [](int x, int y) { return x < 20 && y < 20 ? kRed : kBlue; }),
       Fit::contain,
       {{0, 0, kPadRgb, 0},
        {159, 399, kPadRgb, 0},
        {165, 5, kRed, 2},
        {160, 200, kBlue, 2},
        {479, 399, kBlue, 2},
        {480, 0, kPadRgb, 0},
        {639, 399, kPadRgb, 0}}},
      // Odd padding, kept at its own size: 339 columns, 169 on the left and
      // 170 on the right; then 99 rows, 49 above and 50 below.
      {"contain, odd padding across",
       test_support::drawn(301, 400, [](int, int) { return kGreen; }),
       Fit::contain,
       {{168, 200, kPadRgb, 0}, {169, 200, kGreen, 2}, {469, 200, kGreen, 2}, {470, 200, kPadRgb, 0}}},
      {"contain, odd padding down",
       test_support::drawn(640, 301, [](int, int) { return kGreen; }),
       Fit::contain,
       {{320, 48, kPadRgb, 0}, {320, 49, kGreen, 2}, {320, 349, kGreen, 2}, {320, 350, kPadRgb, 0}}},
  };
  for (const Case& c : cases) {
    Picture fitted;
    ASSERT_EQ(fit_picture(c.picture, c.fit, kPad, 640, 400, fitted), "") << c.name;
    ASSERT_EQ(fitted.width, 640u);
    ASSERT_EQ(fitted.height, 400u);
    ASSERT_EQ(fitted.rgb.size(), 640u * 400 * 3);
    expect_at(fitted, c.points, c.name);
  }
}

TEST(Fit, PictureOfTheSizeIsKeptExactly) {
  const Picture picture = test_support::drawn(640, 400, [](int x, int y) { return Rgb{x % 256, y % 256, 3}; });
  for (const Fit fit : {Fit::cover, Fit::contain, Fit::stretch}) {
    Picture fitted;
    ASSERT_EQ(fit_picture(picture, fit, kPad, 640, 400, fitted), "");
    EXPECT_EQ(fitted.rgb, picture.rgb);
  }
}

TEST(Fit, ResamplesInLinearLight) {
  // Black and white pixels in a fine checkerboard, halved: each pixel becomes
  // half the light of white, which sRGB writes as 188, not the 128 that
  // averaging the stored values would give.
  const Picture checkers = test_support::drawn(1280, 800, [](int x, int y) {
    return (x + y) % 2 ? kWhite : Rgb{0, 0, 0};
  });
  Picture fitted;
  ASSERT_EQ(fit_picture(checkers, Fit::stretch, {}, 640, 400, fitted), "");
  for (const auto& [x, y] : {std::pair{100, 100}, std::pair{320, 200}, std::pair{500, 300}}) {
    EXPECT_NEAR(pixel_of(fitted, x, y).g, 188, 3) << x << ", " << y;
  }
}

TEST(Fit, LeastDecodeSizeKeepsTwiceWhatEachModeMakes) {
  struct Case {
    Fit fit;
    Size own, least;
  };
  const Case cases[] = {
      // 4000 x 3000 to 640 x 400: cover scales by 0.16 (the width), so twice
      // that leaves 1280 x 960, which covers 1280 x 800; contain by 0.1333
      // (the height), 1067 x 800; stretch 1280 x 800 whatever the proportions.
      {Fit::cover, {4000, 3000}, {1280, 960}},
      {Fit::contain, {4000, 3000}, {1067, 800}},
      {Fit::stretch, {4000, 3000}, {1280, 800}},
      // Upright on its side, as an EXIF orientation leaves a phone photograph.
      {Fit::cover, {3000, 4000}, {1280, 1707}},
      {Fit::contain, {3000, 4000}, {600, 800}},
      // Wide and low: cover is bound by the height, contain by the width.
      {Fit::cover, {65500, 1526}, {34339, 800}},
      {Fit::contain, {65500, 1526}, {1280, 30}},
      {Fit::stretch, {65500, 1526}, {1280, 800}},
      // Never more than the picture, nor anything but the picture at the target's size.
      {Fit::cover, {1000, 700}, {1000, 700}},
      {Fit::stretch, {2000, 500}, {1280, 500}},
      {Fit::cover, {640, 400}, {640, 400}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(least_decode_size(c.fit, c.own, {640, 400}), c.least)
        << int(c.fit) << ": " << c.own.width << " x " << c.own.height;
  }
}

TEST(Fit, CoverOfAPartGivesWhatCoverOfTheWholeGives) {
  // The part cover_used_part asks for, cut out of a detailed picture, fits as
  // the whole picture does: the filter finds every pixel it reaches.
  const Picture whole = test_support::drawn(1500, 1125, [](int x, int y) {
    return Rgb{(x * 7 + y) % 256, (y * 5) % 256, (x * y) % 256};
  });
  const Region used = cover_used_part({1500, 1125}, {640, 400});
  EXPECT_EQ(used.left, 0u);
  EXPECT_EQ(used.right, 1500u);
  EXPECT_GT(used.top, 80u) << "a sixth of the rows is cut off, less the filter's reach";
  EXPECT_LT(used.bottom, 1045u);
  Picture part{used.right - used.left, used.bottom - used.top, {}};
  for (std::uint32_t y = used.top; y < used.bottom; ++y) {
    const auto row = whole.rgb.begin() + std::ptrdiff_t((std::size_t(y) * whole.width + used.left) * 3);
    part.rgb.insert(part.rgb.end(), row, row + std::ptrdiff_t(part.width * 3));
  }
  part.whole = {whole.width, whole.height};
  part.left = used.left;
  part.top = used.top;
  Picture from_whole, from_part;
  ASSERT_EQ(fit_picture(whole, Fit::cover, {}, 640, 400, from_whole), "");
  ASSERT_EQ(fit_picture(part, Fit::cover, {}, 640, 400, from_part), "");
  int largest = 0;
  for (std::size_t i = 0; i < from_whole.rgb.size(); ++i) {
    largest = std::max(largest, std::abs(int(from_whole.rgb[i]) - int(from_part.rgb[i])));
  }
  EXPECT_LE(largest, 1);
  Picture refused;
  EXPECT_EQ(fit_picture(part, Fit::contain, {}, 640, 400, refused), "only --fit cover takes a part of a picture");
}

TEST(Fit, NamesOfModesAndColours) {
  EXPECT_EQ(fit_named("cover"), Fit::cover);
  EXPECT_EQ(fit_named("contain"), Fit::contain);
  EXPECT_EQ(fit_named("stretch"), Fit::stretch);
  EXPECT_EQ(fit_named("fill"), std::nullopt);
  struct Case {
    const char* name;
    std::optional<Colour> colour;
  };
  const Case cases[] = {
      {"#000000", Colour{0, 0, 0}},    {"#FF8000", Colour{255, 128, 0}}, {"#a0b1c2", Colour{160, 177, 194}},
      {"black", Colour{0, 0, 0}},      {"white", Colour{255, 255, 255}}, {"grey", Colour{128, 128, 128}},
      {"gray", Colour{128, 128, 128}}, {"green", Colour{0, 128, 0}},     {"magenta", Colour{255, 0, 255}},
      {"#12345", std::nullopt},        {"#1234567", std::nullopt},       {"#12345g", std::nullopt},
      {"123456", std::nullopt},        {"Black", std::nullopt},          {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(colour_named(c.name), c.colour) << c.name;
}

}  // namespace
}  // namespace rankpic
