// Telling formats apart by their first bytes, and the promise that lets a
// rankpic stream, which has no magic number, be told apart too.
#include "picture_files/image_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture_fixtures.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

using test_support::Bytes;

// Copies every character, embedded zero bytes included, so the signature prefixes below are passed
// through exactly.
Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ImageFormats, ContentTellsTheFormat) {
  using namespace std::string_literals;
  // A tiny picture is enough: only the first bytes of each encoded file are looked at.
  const Picture small = test_support::drawn(4, 4, [](int x, int) { return test_support::Rgb{x, 0, 0}; });
  struct Case {
    const char* name;
    Bytes first;
    FileFormat format;
  };
  const Case cases[] = {
      {"PPM", test_support::ppm_of(small), FileFormat::ppm},
      {"PGM", test_support::pgm_of(small), FileFormat::pgm},
      {"PNG", test_support::png_of(small), FileFormat::png},
      {"JPEG", test_support::jpeg_of(small), FileFormat::jpeg},
      {"WebP", test_support::webp_of(small, false), FileFormat::webp},
      {"plain PPM", bytes_of("P3\n4 4\n255\n"), FileFormat::unknown},
      {"PNG signature cut", bytes_of("\x89PNG\r\n\x1a"s), FileFormat::unknown},
      {"JPEG start marker only", {0xFF, 0xD8}, FileFormat::unknown},
      {"RIFF of a sound", bytes_of("RIFF\x10\0\0\0WAVEfmt "s), FileFormat::unknown},
      {"RIFF cut before its kind", bytes_of("RIFF\x10\0\0\0WEB"s), FileFormat::unknown},
      {"GIF", bytes_of("GIF89a"), FileFormat::unknown},
      {"nothing", {}, FileFormat::unknown},
  };
  for (const Case& c : cases) {
    // Detection sees at most kSignatureBytes, and fewer when the input is shorter, such as the
    // empty and cut-short cases. Near-miss and truncated signatures must therefore come back
    // unknown.
    const std::size_t n = std::min(c.first.size(), kSignatureBytes);
    EXPECT_EQ(format_of_content({c.first.data(), n}), c.format) << c.name;
  }
}

TEST(ImageFormats, NoStreamLooksLikeAPicture) {
  // Every stream's second byte is below 0x20: its first code is an escape
  // ("00") whose literal must name a left-neighbour symbol (top bit 0).
  std::vector<std::unique_ptr<Planes>> pictures;
  for (const std::string& name : test_support::photograph_names()) pictures.push_back(test_support::photograph(name));
  for (const auto& synthetic : test_support::synthetic_pictures()) {
    pictures.push_back(test_support::picture_of(synthetic.pixel));
  }
  for (auto& picture : pictures) {
    for (const rankpic_encoder encoder : {RANKPIC_ENCODER_STANDARD, RANKPIC_ENCODER_QUALITY}) {
      auto copy = std::make_unique<Planes>(*picture);
      const Bytes stream = test_support::compress(*copy, encoder);
      // Guarantees the slice below has a full signature's worth of bytes to read.
      ASSERT_GE(stream.size(), kSignatureBytes);
      EXPECT_LT(stream[1], 0x20);
      EXPECT_EQ(format_of_content({stream.data(), kSignatureBytes}), FileFormat::unknown);
    }
  }
}

TEST(ImageFormats, NamesOfFormats) {
  struct Case {
    const char* name;
    FileFormat format;
  };
  const Case cases[] = {
      {"ppm", FileFormat::ppm},    {"PGM", FileFormat::pgm},     {"png", FileFormat::png},
      {"jpg", FileFormat::jpeg},   {"JPEG", FileFormat::jpeg},   {"WebP", FileFormat::webp},
      {"rkp", FileFormat::stream}, {"gif", FileFormat::unknown}, {"", FileFormat::unknown},
  };
  // Names are matched without regard to case ("PGM", "JPEG", "WebP"), both "jpg" and "JPEG" name
  // JPEG, "rkp" names the codec's own stream, and an empty name gives unknown.
  for (const Case& c : cases) EXPECT_EQ(format_named(c.name), c.format) << c.name;
}

}  // namespace
}  // namespace rankpic
