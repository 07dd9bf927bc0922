// The colour transform's arithmetic (docs/FORMAT.md, section 3), on the plain
// kernels; every other build is held against these in kernels_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "test_pictures.h"

namespace rankpic {
namespace {

using test_support::Rgb;
using test_support::rgb_to_yuv;
using test_support::yuv_to_rgb;

Rgb transformed(void (*transform)(Planes&), Rgb in) {
  auto buffer = test_support::picture_of([in](int, int) { return in; });
  transform(*buffer);
  return test_support::pixel_at(*buffer, 123, 45);
}

TEST(ColorTransform, ForwardAndBack) {
  struct Case {
    Rgb rgb, yuv, back;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 128, 128}, {0, 0, 0}},
      {{255, 255, 255}, {255, 128, 128}, {255, 255, 255}},
      {{1, 0, 0}, {0, 128, 128}, {0, 0, 0}},          // the round trip loses a little
      {{0, 1, 0}, {0, 128, 128}, {0, 0, 0}},          // -1 / 4 truncates to 0; a floor would give 127
      {{5, 0, 0}, {1, 127, 130}, {4, 0, 0}},          // -5 / 4 truncates to -1
      {{0, 255, 255}, {191, 191, 1}, {0, 255, 253}},  // V at its low end
      {{255, 255, 0}, {191, 1, 191}, {253, 255, 0}},  // U at its low end
      {{0, 0, 255}, {63, 255, 65}, {0, 0, 253}},      // U at its high end
      {{200, 100, 50}, {112, 78, 190}, {198, 100, 49}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transformed(rgb_to_yuv, c.rgb), c.yuv) << "from " << c.rgb;
    EXPECT_EQ(transformed(yuv_to_rgb, c.yuv), c.back) << "from " << c.yuv;
  }
}

TEST(ColorTransform, InverseClampsEveryChannel) {
  const std::pair<Rgb, Rgb> cases[] = {
      {{255, 255, 255}, {255, 1, 255}},  // R = 509 and B = 509 clamp to 255
      {{0, 0, 0}, {0, 255, 0}},          // R = B = -256 clamp to 0, G = 256 to 255
      {{0, 255, 0}, {0, 1, 169}},
  };
  for (const auto& [yuv, rgb] : cases) EXPECT_EQ(transformed(yuv_to_rgb, yuv), rgb) << "from " << yuv;
}

TEST(ColorTransform, EveryColourStaysInRangeAndComesBackClose) {
  // All 2^24 colours, a picture's worth at a time.
  int worst = 0;
  for (int first = 0; first < (1 << 24); first += kPlaneSize) {
    auto buffer = test_support::blank_picture();
    for (int i = 0; i < kPlaneSize; ++i) {
      const int colour = (first + i) & 0xFFFFFF;
      for (int c = 0; c < kPlaneCount; ++c) plane_of(*buffer, c)[i] = std::uint8_t(colour >> (8 * c));
    }
    rgb_to_yuv(*buffer);
    ASSERT_GE(*std::min_element(plane_of(*buffer, 1), plane_of(*buffer, 1) + 2 * kPlaneSize), 1) << "U or V is 0";
    yuv_to_rgb(*buffer);
    for (int i = 0; i < kPlaneSize; ++i) {
      const int colour = (first + i) & 0xFFFFFF;
      for (int c = 0; c < kPlaneCount; ++c) {
        worst = std::max(worst, std::abs(plane_of(*buffer, c)[i] - ((colour >> (8 * c)) & 0xFF)));
      }
    }
  }
  EXPECT_LE(worst, 2) << "the integer round trip loses at most two levels a channel";
}

}  // namespace
}  // namespace rankpic
