#include "picture_files/ppm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/picture_size.h"
#include "memory_file.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

std::vector<std::uint8_t> pixels_with_pattern(std::size_t n) {
  std::vector<std::uint8_t> pixels(n);
  for (std::size_t i = 0; i < n; ++i) pixels[i] = std::uint8_t(i * 7 + i / 3);
  return pixels;
}

struct ReadResult {
  std::string error;
  std::unique_ptr<Planes> buffer;
  long stopped_at;  // where the reader left the stream
};

ReadResult read_from_memory(const std::string& header, const std::vector<std::uint8_t>& pixels,
                            const std::string& trailer = "") {
  std::vector<std::uint8_t> file(header.begin(), header.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  file.insert(file.end(), trailer.begin(), trailer.end());
  std::FILE* stream = test_support::memory_file(file);
  ReadResult result{"", test_support::blank_picture(), 0};
  result.error = read_ppm(stream, *result.buffer);
  result.stopped_at = std::ftell(stream);
  std::fclose(stream);
  return result;
}

TEST(Ppm, ReadsHeadersAsNetpbmDefinesThem) {
  const std::string headers[] = {
      "P6\n640 400\n255\n",
      "P6 640 400 255 ",                                     // spaces in place of line feeds
      "P6\r\n640\t400\r\n255\r",                             // other whitespace
      "P6\n# made by hand\n640 400\n# depth\n255\n",         // comments on their own lines
      "P6 #x\n640#y\n400#z\n255#comment ends the header\n",  // comments right after the numbers
      "P6\n00640 0400\n0255\n",                              // leading zeros
  };
  const auto pixels = pixels_with_pattern(kPictureBytes);
  for (const std::string& header : headers) {
    const ReadResult result = read_from_memory(header, pixels, "trailing bytes are never read");
    ASSERT_EQ(result.error, "") << header;
    EXPECT_EQ(result.stopped_at, long(header.size() + kPictureBytes)) << header;
    for (int i : {0, 1, 12345, kPlaneSize - 1}) {
      for (int c = 0; c < kPlaneCount; ++c) {
        ASSERT_EQ(plane_of(*result.buffer, c)[i], pixels[std::size_t(3 * i + c)]) << header << " sample " << i;
      }
    }
  }
}

TEST(Ppm, RejectsWhatIsNotOurPicture) {
  const auto pixels = pixels_with_pattern(kPictureBytes);
  struct Case {
    std::string header;
    std::size_t pixel_bytes;
    std::string error;
  };
  const Case cases[] = {
      {"P6\n800 600\n255\n", kPictureBytes, "800 x 600, expected 640 x 400"},
      {"P6\n640 480\n255\n", kPictureBytes, "640 x 480, expected 640 x 400"},
      {"P6\n640 400\n65535\n", kPictureBytes, "maximum value 65535, expected 255"},
      {"P6\n640 400\n255\n", 767999, "truncated: 767999 of 768000 pixel bytes"},
      {"P6\n640 400\n255\n", 100000, "truncated: 100000 of 768000 pixel bytes"},  // within a band
      {"P6\n640 400\n255\n", 0, "truncated: 0 of 768000 pixel bytes"},
      {"P3\n640 400\n255\n", kPictureBytes, "not a binary PPM picture (no P6 at the start)"},
      {"", 0, "not a binary PPM picture (no P6 at the start)"},
      {"P6\n640 400", 0, "damaged PPM header"},
      {"P6640 400\n255\n", kPictureBytes, "damaged PPM header"},
      {"P6\n123456789 400\n255\n", kPictureBytes, "123456789 x 400, expected 640 x 400"},
      {"P6\n640 -400\n255\n", kPictureBytes, "damaged PPM header"},
      {"P6\n640x400\n255\n", kPictureBytes, "damaged PPM header"},
      {"P6\n99999999999999999999 400\n255\n", kPictureBytes, "damaged PPM header"},
      {"P6\n#" + std::string(5000, 'c') + "\n640 400\n255\n", kPictureBytes, "PPM header longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    const ReadResult result =
        read_from_memory(c.header, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + long(c.pixel_bytes)));
    EXPECT_EQ(result.error, c.error) << c.header.substr(0, 40);
  }
}

TEST(Ppm, WritesTheStandardHeaderAndReadsBackTheSameBytes) {
  const auto pixels = pixels_with_pattern(kPictureBytes);
  const ReadResult result = read_from_memory(kPpmHeader, pixels);
  ASSERT_EQ(result.error, "");
  const std::vector<std::uint8_t> file = test_support::ppm_file(*result.buffer);
  ASSERT_EQ(file.size(), 15 + kPictureBytes);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 15), "P6\n640 400\n255\n");
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin() + 15));
}

}  // namespace
}  // namespace rankpic
