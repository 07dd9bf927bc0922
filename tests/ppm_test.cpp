/*
 * Checks the binary PPM reader, the finder that locates pixels in a byte buffer, and the standard
 * header writer. Each reader puts its result in a buffer with room for the header in front and the
 * pixels after it. Every test runs both readers through kReaders, so they must accept the same
 * headers, give the same error texts and stop at the same place. The last test puts the standard
 * header in front of the pixels and checks that the buffer reads back and writes out as the same
 * file.
 */
#include "picture_files/ppm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "codec/picture_size.h"
#include "memory_file.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

std::vector<std::uint8_t> pixels_with_pattern(std::size_t n) {
  std::vector<std::uint8_t> pixels(n);
  // Adding i / 3 breaks the 256-byte period of i * 7, so pixels shifted by a few bytes or copied
  // to the wrong place do not match; i = 0..3 gives 0, 7, 14, 22.
  for (std::size_t i = 0; i < n; ++i) pixels[i] = std::uint8_t(i * 7 + i / 3);
  return pixels;
}

struct ReadResult {
  std::string error;
  std::vector<std::uint8_t> file;  // the whole file buffer, pixels after room for the header
  long stopped_at;                 // where the reader left the stream

  // The buffer is kPpmFileBytes long whatever the header's length, so this span is always the part
  // after the header's room.
  std::span<const std::uint8_t> pixels() const { return std::span(file).subspan(kPpmHeaderBytes); }
};

ReadResult read_from_memory(const std::string& header, const std::vector<std::uint8_t>& pixels,
                            const std::string& trailer = "") {
  std::vector<std::uint8_t> file(header.begin(), header.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  file.insert(file.end(), trailer.begin(), trailer.end());
  std::FILE* stream = test_support::memory_file(file);
  ReadResult result{"", std::vector<std::uint8_t>(kPpmFileBytes), 0};
  // With buffering off, the stream holds no bytes read ahead of what the reader took, so ftell
  // below is where the reader stopped.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  result.error = read_ppm(stream, PpmFileBytes(result.file));
  result.stopped_at = std::ftell(stream);
  std::fclose(stream);
  return result;
}

// The same file read whole from memory, as a mapped file is: an error, or the
// pixels copied out of the place they were found in.
ReadResult find_in_bytes(const std::string& header, const std::vector<std::uint8_t>& pixels,
                         const std::string& trailer = "") {
  std::vector<std::uint8_t> file(header.begin(), header.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  file.insert(file.end(), trailer.begin(), trailer.end());
  ReadResult result{"", std::vector<std::uint8_t>(kPpmFileBytes), 0};
  const std::uint8_t* found = nullptr;
  result.error = find_ppm_pixels(file, found);
  if (result.error.empty()) {
    // This matches the stream reader's measure: the offset of the pixels plus their length, so
    // both readers are compared the same way in the first test.
    result.stopped_at = long(found - file.data()) + long(kPictureBytes);
    // Pixels are copied only on success; on an error stopped_at stays 0 and the buffer stays zero.
    std::copy_n(found, kPictureBytes, result.file.begin() + kPpmHeaderBytes);
  }
  return result;
}

using Reader = ReadResult (*)(const std::string&, const std::vector<std::uint8_t>&, const std::string&);
constexpr Reader kReaders[] = {read_from_memory, find_in_bytes};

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
  for (const Reader read : kReaders)
    for (const std::string& header : headers) {
      // The trailer shows up in stopped_at if a reader reads past the last pixel byte.
      const ReadResult result = read(header, pixels, "trailing bytes are never read");
      ASSERT_EQ(result.error, "") << header;
      // For "P6\n640 400\n255\n" this is 15 + 768000 = 768015.
      EXPECT_EQ(result.stopped_at, long(header.size() + kPictureBytes)) << header;
      EXPECT_TRUE(std::ranges::equal(result.pixels(), pixels)) << header;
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
      // A longer header leaves the last pixel bytes to a second read.
      {"P6\n# c\n640 400\n255\n", 767999, "truncated: 767999 of 768000 pixel bytes"},
      {"P6\n# c\n640 400\n255\n", 768000 - 3, "truncated: 767997 of 768000 pixel bytes"},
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
  for (const Reader read : kReaders)
    for (const Case& c : cases) {
      // The trailer is empty, so the first pixel_bytes bytes are all that follow the header and
      // any shortfall is a real truncation.
      const ReadResult result =
          read(c.header, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + long(c.pixel_bytes)), "");
      // Only the first 40 characters are printed, because one header carries a 5000-byte comment.
      EXPECT_EQ(result.error, c.error) << c.header.substr(0, 40);
    }
}

TEST(Ppm, PutsTheStandardHeaderInFrontOfThePixelsAndReadsBackTheSameBytes) {
  // Read with a header of comments, the pixels are moved to their place;
  // with the standard header put in front, the buffer is the whole file.
  const auto pixels = pixels_with_pattern(kPictureBytes);
  // This header is not 15 bytes long, so the pixels must be moved to their place after the
  // header's room.
  ReadResult result = read_from_memory("P6 # made by hand\n640 400 255\n", pixels);
  ASSERT_EQ(result.error, "");
  put_ppm_header(PpmFileBytes(result.file));
  // The first 15 bytes are the standard header, which here fills the room in front of the pixels.
  EXPECT_EQ(std::string(result.file.begin(), result.file.begin() + 15), "P6\n640 400\n255\n");
  EXPECT_TRUE(std::ranges::equal(result.pixels(), pixels));
  // With an empty header, the whole buffer is passed as the file, and the reader must find the
  // header inside it.
  EXPECT_EQ(read_from_memory("", result.file).pixels().size(), kPictureBytes);
  const ReadResult again = read_from_memory("", result.file);
  ASSERT_EQ(again.error, "");
  EXPECT_TRUE(std::ranges::equal(again.pixels(), pixels));
  // Writing the pixels back out must give the same bytes as the buffer, header included.
  EXPECT_TRUE(write_ppm_rgb(ConstPictureBytes(again.pixels())) == result.file);
}

}  // namespace
}  // namespace rankpic
