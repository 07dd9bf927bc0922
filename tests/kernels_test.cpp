// Every build of the per-sample kernels compiled in gives, byte for byte, what
// the plain loops give, on random rows and on rows at the edges: the ends of
// the sample range, the wrap at black, ties, every pixel order; and the plain
// loops agree across pixel orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/bands.h"
#include "kernel_builds.h"

namespace rankpic {
namespace {

using Row = std::vector<std::uint8_t>;

// A named way to fill a row: sample gets the index and the test's shared generator, and the name
// goes into failure messages.
struct RowCase {
  std::string name;
  std::function<int(int i, std::mt19937& random)> sample;
};

// Rows of samples: random over the whole range and near black, flat at either
// end, alternating extremes, a ramp, and steps of 8.
std::vector<RowCase> row_cases() {
  return {
      {"random", [](int, std::mt19937& r) { return int(r() % 256); }},
      {"near black", [](int, std::mt19937& r) { return int(r() % 12); }},
      {"near white", [](int, std::mt19937& r) { return 244 + int(r() % 12); }},
      {"black", [](int, std::mt19937&) { return 0; }},
      {"white", [](int, std::mt19937&) { return 255; }},
      {"alternating", [](int i, std::mt19937&) { return i % 2 ? 255 : 0; }},
      {"ramp", [](int i, std::mt19937&) { return (i * 7) % 256; }},
      {"steps of 8", [](int i, std::mt19937&) { return (i / 3 * 8) % 256; }},
  };
}

// Each row draws from the shared generator, so successive rows of a random case differ while a
// fixed seed repeats the test exactly.
Row make_row(const RowCase& c, std::mt19937& random, std::size_t length = kPictureWidth) {
  Row row(length);
  for (std::size_t i = 0; i < length; ++i) row[i] = std::uint8_t(c.sample(int(i), random));
  return row;
}

TEST(Kernels, FindRowOfEveryBuildIsThePlainOne) {
  std::mt19937 random(1);
  for (const auto& build : test_support::kernel_builds()) {
    for (const RowCase& samples : row_cases()) {
      for (const RowCase& upper : row_cases()) {
        // Three fixed values of first are tried, plus one drawn from 0 to 255 on each pass.
        for (const int first : {0, 5, 7, int(random() % 256)}) {
          const Row input = make_row(samples, random), above = make_row(upper, random);
          // The rows handed to find_row start as copies of one input and are compared afterwards,
          // so any change it makes in place must match too, as must the packed outputs.
          Row want = input, got = input, want_packed(kPictureWidth), got_packed(kPictureWidth);
          kernels::plain::find_row(want.data(), above.data(), first, want_packed.data());
          build.find_row(got.data(), above.data(), first, got_packed.data());
          const std::string what = std::string(build.name) + ": " + samples.name + " below " + upper.name + ", first " +
                                   std::to_string(first);
          ASSERT_EQ(got, want) << what;
          ASSERT_EQ(got_packed, want_packed) << what;
        }
      }
    }
  }
}

TEST(Kernels, RebuildRowOfEveryBuildIsThePlainOne) {
  std::mt19937 random(2);
  // Packed symbols lie in 0 to 63; the cases keep them below 32, at 32 or above, mostly 0, or
  // alternating the largest value of each half.
  const std::vector<RowCase> symbols = {
      {"random", [](int, std::mt19937& r) { return int(r() % 64); }},
      {"left only", [](int, std::mt19937& r) { return int(r() % 32); }},
      {"upper only", [](int, std::mt19937& r) { return 32 + int(r() % 32); }},
      {"mostly left, 0", [](int, std::mt19937& r) { return r() % 10 ? 0 : 32; }},
      {"upper every 16th", [](int i, std::mt19937&) { return i % 16 == 15 ? 33 : 1; }},
      {"largest residual", [](int i, std::mt19937&) { return i % 2 ? 31 : 63; }},
  };
  for (const auto& build : test_support::kernel_builds()) {
    for (const RowCase& packed_case : symbols) {
      for (const RowCase& upper : row_cases()) {
        const Row packed = make_row(packed_case, random), above = make_row(upper, random);
        // The output rows start with different fillers, 0xA5 and 0x5A, so a byte that rebuild_row
        // leaves unwritten shows up as a mismatch.
        Row want(kPictureWidth, 0xA5), got(kPictureWidth, 0x5A);
        kernels::plain::rebuild_row(want.data(), above.data(), packed.data());
        build.rebuild_row(got.data(), above.data(), packed.data());
        ASSERT_EQ(got, want) << build.name << ": " << packed_case.name << " below " << upper.name;
      }
    }
  }
}

constexpr PixelOrder kOrders[] = {PixelOrder::rgb, PixelOrder::bgr, PixelOrder::rgba, PixelOrder::bgra,
                                  PixelOrder::planar};
const char* name_of(PixelOrder order) {
  constexpr const char* kNames[] = {"rgb", "bgr", "rgba", "bgra", "planar"};
  // Indexing by int(order) needs the enumerators to count from 0 to 4 in the order of kNames.
  return kNames[int(order)];
}

// A pixel row of `order` holding the colours red[i], green[i], blue[i]; a
// fourth byte holds junk, which the forward transform must ignore. Planar rows
// lie `kPlaneBytes` apart.
constexpr std::size_t kPlaneBytes = 3 * kPictureWidth;
// Interleaved rows hold 3 or 4 bytes a pixel. Planar rows hold red, green and blue in three planes
// kPlaneBytes apart, each using only its first kPictureWidth bytes. Every byte not written keeps
// 0x77.
Row pixel_row(PixelOrder order, const Row& red, const Row& green, const Row& blue) {
  const bool planar = order == PixelOrder::planar;
  const std::size_t step = planar ? 1 : bytes_per_pixel(order);
  const bool blue_first = order == PixelOrder::bgr || order == PixelOrder::bgra;
  Row row(planar ? 3 * kPlaneBytes : step * kPictureWidth, 0x77);
  for (std::size_t i = 0; i < kPictureWidth; ++i) {
    const std::uint8_t colour[3] = {red[i], green[i], blue[i]};
    for (std::size_t c = 0; c < 3; ++c) {
      // With blue first, c = 0 (red) lands at byte 2 and c = 2 (blue) at byte 0. So for pixel 20
      // of bgra, blue goes to byte 80, green to 81 and red to 82.
      const std::size_t channel = blue_first ? 2 - c : c;
      row[planar ? c * kPlaneBytes + i : i * step + channel] = colour[c];
    }
    // The junk fourth byte varies per pixel, as i × 13 wrapped to a byte, so a transform that read
    // it would give different results.
    if (step == 4) row[i * step + 3] = std::uint8_t(i * 13);
  }
  return row;
}

TEST(Kernels, ForwardRowOfEveryBuildAndOrderIsThePlainPlanarOne) {
  std::mt19937 random(3);
  for (const auto& build : test_support::kernel_builds()) {
    for (const RowCase& channels : row_cases()) {
      const Row red = make_row(channels, random), green = make_row(channels, random), blue = make_row(channels, random);
      // The plain kernel on planar input is the reference that every order and build is held to.
      const Row planar = pixel_row(PixelOrder::planar, red, green, blue);
      for (const PixelOrder order : kOrders) {
        const Row pixels = pixel_row(order, red, green, blue);
        for (int plane = 0; plane < 3; ++plane) {
          Row want(kPictureWidth), got(kPictureWidth), plain(kPictureWidth);
          kernels::plain::forward_row(planar.data(), PixelOrder::planar, kPlaneBytes, plane, want.data());
          // The plain kernel in this order must first match the planar reference, before the build
          // is compared.
          kernels::plain::forward_row(pixels.data(), order, kPlaneBytes, plane, plain.data());
          build.forward_row(pixels.data(), order, kPlaneBytes, plane, got.data());
          const std::string what = std::string(build.name) + ", " + name_of(order) + ": " + channels.name + ", plane " +
                                   std::to_string(plane);
          ASSERT_EQ(plain, want) << what << " (plain)";
          ASSERT_EQ(got, want) << what;
        }
      }
    }
  }
}

TEST(Kernels, InverseRowOfEveryBuildAndOrderIsThePlainPlanarOne) {
  std::mt19937 random(4);
  for (const auto& build : test_support::kernel_builds()) {
    for (const RowCase& values : row_cases()) {
      const Row y = make_row(values, random), u = make_row(values, random), v = make_row(values, random);
      // This row only supplies a buffer of three planes; the plain inverse overwrites the first
      // kPictureWidth bytes of each plane with red, green and blue.
      Row planar = pixel_row(PixelOrder::planar, y, u, v);
      kernels::plain::inverse_row(y.data(), u.data(), v.data(), PixelOrder::planar, kPlaneBytes, planar.data());
      const Row red(planar.begin(), planar.begin() + kPictureWidth);
      const Row green(planar.begin() + kPlaneBytes, planar.begin() + kPlaneBytes + kPictureWidth);
      const Row blue(planar.begin() + 2 * kPlaneBytes, planar.begin() + 2 * kPlaneBytes + kPictureWidth);
      for (const PixelOrder order : kOrders) {
        Row want = pixel_row(order, red, green, blue);
        if (bytes_per_pixel(order) == 4) {
          // Four-byte orders must come out with alpha 255 in place of the junk that pixel_row
          // wrote.
          for (std::size_t i = 0; i < kPictureWidth; ++i) want[4 * i + 3] = 255;
        }
        // got starts filled with 0x77, as pixel_row fills want. Bytes past each plane, which the
        // inverse must leave alone, therefore compare equal only if untouched.
        Row got(want.size(), 0x77);
        build.inverse_row(y.data(), u.data(), v.data(), order, kPlaneBytes, got.data());
        ASSERT_EQ(got, want) << build.name << ", " << name_of(order) << ": " << values.name;
      }
    }
  }
}

TEST(Kernels, BytesUnequalOfEveryBuildMarksTheBytesThatDiffer) {
  std::mt19937 random(5);
  Row bytes(64);
  for (const auto& build : test_support::kernel_builds()) {
    for (int round = 0; round < 300; ++round) {
      // Many equal, many not, some with the top bit set.
      const auto value = std::uint8_t(random() % 4 * 85);
      // Two rounds in three draw from the same four values, so about a quarter of the bytes match;
      // every third round draws any byte.
      for (auto& b : bytes) b = std::uint8_t(round % 3 == 0 ? random() % 256 : random() % 4 * 85);
      // Rounds 1, 51, 101 and so on make all bytes equal, where the mask must be 0.
      if (round % 50 == 1) std::fill(bytes.begin(), bytes.end(), value);
      std::uint64_t want = 0;
      // Bit j of the expected mask is set when byte j differs from value.
      for (int j = 0; j < 64; ++j) want |= std::uint64_t(bytes[std::size_t(j)] != value) << j;
      ASSERT_EQ(build.bytes_unequal(bytes.data(), value), want) << build.name << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace rankpic
