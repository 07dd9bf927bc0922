// Binary PPM and PGM of any size: every maximum value scaled to 8 bits, grey
// spread, headers as Netpbm writes them, and the limits checked before the
// pixels are allocated.
#include "picture_files/netpbm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture_fixtures.h"

namespace rankpic {
namespace {

using test_support::Bytes;
using test_support::read_as;

// The header text followed directly by the raw sample bytes, so each case is exactly the file as
// written.
Bytes file(const std::string& header, const Bytes& samples) {
  Bytes bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  return bytes;
}

TEST(Netpbm, ReadsEveryDepthAndKindAsEightBitRgb) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t width, height;
    Bytes rgb;
  };
  // The 16-bit PGM holds 0x01F4 = 500 of a maximum of 1000, which is 127.5 and is expected as 128,
  // so a half rounds up; the 16-bit PPM's 0x0080 = 128 of 65535 is 0.498 and gives 0.
  const Case cases[] = {
      {"PPM", file("P6\n2 1\n255\n", {1, 2, 3, 250, 251, 252}), 2, 1, {1, 2, 3, 250, 251, 252}},
      {"PGM", file("P5 3 1 255\n", {0, 77, 255}), 3, 1, {0, 0, 0, 77, 77, 77, 255, 255, 255}},
      // 15 scales to 255 and 7 to 119 (7 * 255 / 15); a sample above the maximum counts as it.
      {"PGM of maximum 15", file("P5\n3 1\n15\n", {15, 7, 200}), 3, 1, {255, 255, 255, 119, 119, 119, 255, 255, 255}},
      {"PPM of maximum 1", file("P6\n1 1\n1\n", {1, 0, 1}), 1, 1, {255, 0, 255}},
      // Two bytes a sample, the high one first: 0x12FF of 65535 is 18.9, so 19.
      {"16-bit PPM", file("P6\n1 1\n65535\n", {0x12, 0xFF, 0xFF, 0xFF, 0, 0x80}), 1, 1, {19, 255, 0}},
      {"16-bit PGM of maximum 1000", file("P5\n1 1\n1000\n", {0x01, 0xF4}), 1, 1, {128, 128, 128}},
      {"comments and odd whitespace",
       file("P6#c\n#more\r\n1\t#x\n2\v255\n", {9, 8, 7, 6, 5, 4}),
       1,
       2,
       {9, 8, 7, 6, 5, 4}},
      {"tall", file("P5\n1 3\n255\n", {10, 20, 30}), 1, 3, {10, 10, 10, 20, 20, 20, 30, 30, 30}},
  };
  for (const Case& c : cases) {
    // Every case is read as FileFormat::ppm, the PGM files included, so the reader must tell P6
    // from P5 by the magic number alone; grey samples come back with each value repeated in all
    // three channels.
    const auto read = read_as(c.bytes, FileFormat::ppm);
    ASSERT_EQ(read.error, "") << c.name;
    EXPECT_EQ(read.picture.width, c.width) << c.name;
    EXPECT_EQ(read.picture.height, c.height) << c.name;
    EXPECT_EQ(read.picture.rgb, c.rgb) << c.name;
  }
}

// The header "P5 2 2 255\n" is 11 bytes and four samples follow, so 15 bytes must be consumed: the
// reader stops after width times height samples and leaves the four trailing bytes unread.
TEST(Netpbm, ReadsNothingAfterThePixels) {
  const Bytes bytes = file("P5 2 2 255\n", {1, 2, 3, 4, 'm', 'o', 'r', 'e'});
  const auto read = read_as(bytes, FileFormat::pgm);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.consumed, bytes.size() - 4);
}

// The limits must trip from the header alone: 99999 is past the side limit of 65500, and 60000 x
// 60000 is 3.6 billion pixels against 100000000. Under tiny, 4 x 3 passes the side limit of 8, but
// its 12 pixels exceed 10.
TEST(Netpbm, DamagedFilesAndLimitsGiveOneClearLine) {
  ReadLimits tiny;
  tiny.max_pixels = 10;
  tiny.max_side = 8;
  struct Case {
    const char* name;
    Bytes bytes;
    ReadLimits limits;
    std::string error;
  };
  // Cut files end inside the pixels: 2 x 2 RGB at 8 bits needs 12 sample bytes and gets 5, and 2 x
  // 1 grey at 16 bits needs 4 and gets 3.
  const Case cases[] = {
      {"plain PPM",
       file("P3\n1 1\n255\n1 2 3\n", {}),
       {},
       "not a binary PPM or PGM picture (no P6 or P5 at the start)"},
      {"empty", {}, {}, "not a binary PPM or PGM picture (no P6 or P5 at the start)"},
      {"magic number run on", file("P6640 400 255\n", {}), {}, "damaged PPM header"},
      {"no maximum", file("P6\n1 1\n", {}), {}, "damaged PPM header"},
      {"letters for a number", file("P5\nx 1\n255\n", {}), {}, "damaged PGM header"},
      {"maximum 0", file("P5\n1 1\n0\n", {0}), {}, "maximum value 0, expected 1 to 65535"},
      {"maximum 65536", file("P5\n1 1\n65536\n", {0}), {}, "maximum value 65536, expected 1 to 65535"},
      {"endless comment", file("P6\n#" + std::string(5000, 'c'), {}), {}, "PPM header longer than 4096 bytes"},
      {"cut in the pixels", file("P6\n2 2\n255\n", {1, 2, 3, 4, 5}), {}, "truncated PPM"},
      {"16-bit PGM cut", file("P5\n2 1\n65535\n", {1, 2, 3}), {}, "truncated PGM"},
      {"empty picture", file("P6\n0 5\n255\n", {}), {}, "0 x 5: an empty picture"},
      // Refused from the header: 99999 x 99999 would be 30 GB.
      {"too wide", file("P6\n99999 1\n255\n", {}), {}, "99999 x 1 is larger than the limit of 65500 pixels a side"},
      {"too many pixels",
       file("P6\n60000 60000\n255\n", {}),
       {},
       "60000 x 60000 is larger than the limit of 100000000 pixels"},
      {"above small limits", file("P5\n4 3\n255\n", Bytes(12)), tiny, "4 x 3 is larger than the limit of 10 pixels"},
  };
  for (const Case& c : cases) {
    const auto read = read_as(c.bytes, FileFormat::ppm, c.limits);
    EXPECT_EQ(read.error, c.error) << c.name;
  }
  // The header "P6\n3 3\n255\n" is 11 bytes and the 27 samples bring the file to 38, past the
  // 20-byte cap on input.
  ReadLimits small_input;
  small_input.max_input_bytes = 20;
  EXPECT_EQ(read_as(file("P6\n3 3\n255\n", Bytes(27, 1)), FileFormat::ppm, small_input).error,
            "more than 20 bytes of input");
}

}  // namespace
}  // namespace rankpic
