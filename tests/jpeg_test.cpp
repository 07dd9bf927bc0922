// JPEG reading through libjpeg: colours, grey and CMYK, the EXIF orientation
// in every position and byte order, bounded parsing of damaged Exif data, and
// the limits, on small files made here with libjpeg.
#include "picture_files/jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <string>
#include <vector>

#include "picture_files/orientation.h"
#include "picture_fixtures.h"

namespace rankpic {
namespace {

using test_support::Bytes;
using test_support::joined;
using test_support::pixel_of;
using test_support::read_as;
using test_support::Rgb;

void expect_near(Rgb actual, Rgb expected, int tolerance, const std::string& what) {
  EXPECT_NEAR(actual.r, expected.r, tolerance) << what << ": " << actual;
  EXPECT_NEAR(actual.g, expected.g, tolerance) << what << ": " << actual;
  EXPECT_NEAR(actual.b, expected.b, tolerance) << what << ": " << actual;
}

// A JPEG written by libjpeg from samples of any colour space, with an
// optional scan script.
Bytes jpeg_from_samples(int width, int height, J_COLOR_SPACE space, int components, const Bytes& samples,
                        const std::vector<jpeg_scan_info>& scans = {}) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  if (!scans.empty()) {
    cinfo.scan_info = scans.data();
    cinfo.num_scans = int(scans.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + std::size_t(cinfo.next_scanline * width * components));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes jpeg(buffer, buffer + size);
  std::free(buffer);
  return jpeg;
}

// The samples libjpeg decodes a JPEG to in the given colour space, with none
// of the reader's own work.
Bytes decoded_samples(const Bytes& jpeg, J_COLOR_SPACE space) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = space;
  jpeg_start_decompress(&cinfo);
  const std::size_t row_bytes = std::size_t(cinfo.output_width) * std::size_t(cinfo.output_components);
  Bytes samples(row_bytes * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = samples.data() + cinfo.output_scanline * row_bytes;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return samples;
}

// The offset of the `nth` (from 0) marker of the given code; markers never
// occur inside entropy-coded data, where a 0xFF byte is followed by 0 or a restart.
std::size_t marker_at(const Bytes& jpeg, std::uint8_t code, int nth = 0) {
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code && nth-- == 0) return i;
  }
  return 0;
}

// Where the data of the scan whose header is at `sos` starts.
std::size_t scan_data_at(const Bytes& jpeg, std::size_t sos) {
  return sos + 2 + (std::size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
}

// Where the entropy-coded data that starts at `data` ends: at the first marker
// that is neither a stuffed 0xFF nor a restart.
std::size_t scan_data_end(const Bytes& jpeg, std::size_t data) {
  for (std::size_t i = data; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] != 0 && (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7)) return i;
  }
  return jpeg.size();
}

// Four 8 x 8 blocks of flat colour side by side, aligned with the JPEG blocks.
const Rgb kBlocks[] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {240, 240, 240}};

Picture four_blocks() {
  return test_support::drawn(32, 8, [](int x, int) { return kBlocks[x / 8]; });
}

TEST(Jpeg, ReadsColourGreyAndCmyk) {
  const auto colour = read_as(test_support::jpeg_of(four_blocks()), FileFormat::jpeg);
  ASSERT_EQ(colour.error, "");
  ASSERT_EQ(colour.picture.width, 32u);
  ASSERT_EQ(colour.picture.height, 8u);
  for (int block = 0; block < 4; ++block) {
    expect_near(pixel_of(colour.picture, block * 8 + 4, 4), kBlocks[block], 12, "block " + std::to_string(block));
  }

  Bytes grey(16 * 8);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = i % 16 < 8 ? 40 : 220;
  const auto read_grey = read_as(jpeg_from_samples(16, 8, JCS_GRAYSCALE, 1, grey), FileFormat::jpeg);
  ASSERT_EQ(read_grey.error, "");
  expect_near(pixel_of(read_grey.picture, 3, 3), {40, 40, 40}, 3, "dark grey");
  expect_near(pixel_of(read_grey.picture, 12, 3), {220, 220, 220}, 3, "light grey");
  const Rgb spread = pixel_of(read_grey.picture, 12, 3);
  EXPECT_TRUE(spread.r == spread.g && spread.g == spread.b) << spread;

  // libjpeg marks CMYK files as Adobe's, whose inks are stored inverted: the
  // stored values are then the colour scaled by the stored K.
  Bytes cmyk;
  for (int i = 0; i < 8 * 8; ++i) {
    for (std::uint8_t v : {255, 0, 255, 255}) cmyk.push_back(v);
  }
  for (int i = 0; i < 8 * 8; ++i) {
    for (std::uint8_t v : {200, 200, 100, 128}) cmyk.push_back(v);
  }
  const Bytes cmyk_jpeg = jpeg_from_samples(8, 16, JCS_CMYK, 4, cmyk);
  const auto read_cmyk = read_as(cmyk_jpeg, FileFormat::jpeg);
  ASSERT_EQ(read_cmyk.error, "");
  expect_near(pixel_of(read_cmyk.picture, 4, 4), {255, 0, 255}, 6, "first CMYK block");
  expect_near(pixel_of(read_cmyk.picture, 4, 12), {100, 100, 50}, 6, "second CMYK block");
  // Exactly, against the inks libjpeg itself decodes: each colour is the
  // stored ink scaled by the stored K, rounded to the nearest level.
  const Bytes inks = decoded_samples(cmyk_jpeg, JCS_CMYK);
  ASSERT_EQ(inks.size(), 8u * 16 * 4);
  for (std::size_t i = 0; i < 8 * 16; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      const long expected = std::lround(inks[4 * i + c] * inks[4 * i + 3] / 255.0);
      ASSERT_EQ(read_cmyk.picture.rgb[3 * i + c], expected) << "pixel " << i << ", channel " << c;
    }
  }
}

TEST(Jpeg, TurnsEveryExifOrientationUpright) {
  // Stored 24 x 16: a red block in the top left corner, a green one in the
  // top right, blue elsewhere.
  const Picture stored = test_support::drawn(24, 16, [](int x, int y) {
    if (y < 8 && x < 8) return Rgb{255, 0, 0};
    if (y < 8 && x >= 16) return Rgb{0, 255, 0};
    return Rgb{0, 0, 255};
  });
  const Bytes jpeg = test_support::jpeg_of(stored, 100);
  enum Corner { top_left, top_right, bottom_left, bottom_right };
  struct Case {
    int orientation;
    Corner red, green;
  };
  const Case cases[] = {
      {1, top_left, top_right},       {2, top_right, top_left},   {3, bottom_right, bottom_left},
      {4, bottom_left, bottom_right}, {5, top_left, bottom_left}, {6, top_right, bottom_right},
      {7, bottom_right, top_right},   {8, bottom_left, top_left},
  };
  for (const bool big_endian : {false, true}) {
    for (const Case& c : cases) {
      const std::string name = "orientation " + std::to_string(c.orientation) + (big_endian ? " MM" : " II");
      const auto read = read_as(test_support::with_exif_orientation(jpeg, c.orientation, big_endian), FileFormat::jpeg);
      ASSERT_EQ(read.error, "") << name;
      const bool turned = c.orientation >= 5;
      ASSERT_EQ(read.picture.width, turned ? 16u : 24u) << name;
      ASSERT_EQ(read.picture.height, turned ? 24u : 16u) << name;
      const int w = int(read.picture.width), h = int(read.picture.height);
      const auto at = [&](Corner corner) {
        const int x = corner == top_left || corner == bottom_left ? 3 : w - 4;
        const int y = corner == top_left || corner == top_right ? 3 : h - 4;
        return pixel_of(read.picture, x, y);
      };
      expect_near(at(c.red), {255, 0, 0}, 40, name + ", red corner");
      expect_near(at(c.green), {0, 255, 0}, 40, name + ", green corner");
    }
  }
}

Bytes exif(const std::string& tiff) {
  const std::string segment = std::string("Exif\0\0", 6) + tiff;
  return {segment.begin(), segment.end()};
}

TEST(Jpeg, ExifOrientationIsReadWithinItsSegmentOnly) {
  using namespace std::string_literals;
  // Little-endian TIFF header, directory at 8, one entry.
  const std::string header = "II\x2A\0\x08\0\0\0"s;
  const std::string entry_6 = "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0"s;
  struct Case {
    const char* name;
    Bytes segment;
    int orientation;
  };
  const Case cases[] = {
      {"whole", exif(header + "\x01\0"s + entry_6), 6},
      {"big-endian", exif("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x08\0\0"s), 8},
      {"name only", exif(""), 1},
      {"header cut", exif(header.substr(0, 7)), 1},
      {"unknown byte order", exif("IM\x2A\0\x08\0\0\0\x01\0"s + entry_6), 1},
      {"wrong magic", exif("II\x2B\0\x08\0\0\0\x01\0"s + entry_6), 1},
      {"directory past the end", exif("II\x2A\0\xF0\xFF\xFF\xFF\x01\0"s + entry_6), 1},
      {"count with no room for entries", exif(header + "\xFF\xFF"s + entry_6), 6},
      {"entry cut", exif(header + "\x01\0"s + entry_6.substr(0, 11)), 1},
      {"more entries than bytes", exif(header + "\x09\0"s), 1},
      {"orientation as a long", exif(header + "\x01\0\x12\x01\x04\0\x01\0\0\0\x06\0\0\0"s), 1},
      {"orientation 9", exif(header + "\x01\0\x12\x01\x03\0\x01\0\0\0\x09\0\0\0"s), 1},
      {"orientation 0", exif(header + "\x01\0\x12\x01\x03\0\x01\0\0\0\0\0\0\0"s), 1},
      {"count 0", exif(header + "\x01\0\x12\x01\x03\0\0\0\0\0\x06\0\0\0"s), 1},
  };
  for (const Case& c : cases) {
    // An allocation of exactly the segment's size, so that the sanitizers see any read past it.
    const auto copy = std::make_unique<std::uint8_t[]>(c.segment.size());
    std::copy(c.segment.begin(), c.segment.end(), copy.get());
    EXPECT_EQ(exif_orientation({copy.get(), c.segment.size()}), c.orientation) << c.name;
  }

  // An XMP segment before the Exif one does not hide it.
  const std::string xmp_name = "http://ns.adobe.com/xap/1.0/";
  const std::string xmp_segment =
      "\xFF\xE1" + std::string(1, '\0') + char(2 + xmp_name.size() + 1) + xmp_name + std::string(1, '\0');
  const Bytes xmp(xmp_segment.begin(), xmp_segment.end());
  const Bytes jpeg = test_support::jpeg_of(test_support::drawn(24, 16, [](int, int) { return Rgb{9, 9, 9}; }));
  const auto read =
      read_as(test_support::with_segment(test_support::with_exif_orientation(jpeg, 8), xmp), FileFormat::jpeg);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.picture.width, 16u) << "turned a quarter";
}

// The offset of the two bytes of height in the first SOF segment.
std::size_t size_offset(const Bytes& jpeg) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return i + 5;
  }
  return 0;
}

TEST(Jpeg, DamagedFilesAndLimitsGiveOneClearLine) {
  const Bytes good = test_support::jpeg_of(test_support::drawn(64, 48, [](int x, int y) {
    return Rgb{x * 4, y * 5, (x * y) % 256};
  }));
  Bytes huge = good;
  const std::size_t at = size_offset(good);
  ASSERT_GT(at, 0u);
  huge[at] = huge[at + 2] = 0xFF;  // 65343 x 65344 (height first)
  huge[at + 1] = 0x3F;
  huge[at + 3] = 0x40;
  Bytes bad_marker = good;
  bad_marker[3] = 0xC5;  // the first marker becomes a frame of a process libjpeg does not read
  Bytes metadata = good;
  for (int i = 0; i < 40; ++i) {
    Bytes app(2 + 0xFFFF, 'm');
    app[0] = app[2] = app[3] = 0xFF;
    app[1] = 0xE5;
    metadata = test_support::with_segment(metadata, app);
  }
  ReadLimits small;
  small.max_metadata_bytes = 1 << 20;
  small.max_input_bytes = 2 << 20;
  ReadLimits tiny_input;
  tiny_input.max_input_bytes = 1024;

  struct Case {
    const char* name;
    Bytes bytes;
    ReadLimits limits;
    std::string error;
  };
  const Case cases[] = {
      {"not a JPEG", {'G', 'I', 'F', '8'}, {}, "not a JPEG picture"},
      {"start marker only", {0xFF, 0xD8, 0xFF}, {}, "truncated JPEG"},
      {"cut in the header", {good.begin(), good.begin() + 100}, {}, "truncated JPEG"},
      {"cut in the scan", {good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)}, {}, "truncated JPEG"},
      {"an unsupported process", bad_marker, {}, "damaged JPEG: Unsupported JPEG process: SOF type 0xc5"},
      {"a size above the limits", huge, {}, "65344 x 65343 is larger than the limit of 100000000 pixels"},
      {"2.6 MB of metadata", metadata, small, "more than 1 MiB before the pixels"},
      {"more than the input limit", good, tiny_input, "more than 1 KiB of input"},
  };
  for (const Case& c : cases) {
    const auto read = read_as(c.bytes, FileFormat::jpeg, c.limits);
    EXPECT_EQ(read.error, c.error) << c.name;
    EXPECT_TRUE(read.picture.rgb.empty()) << c.name;
  }
  // The metadata is only skipped within the default limits.
  EXPECT_EQ(read_as(metadata, FileFormat::jpeg).error, "");
}

TEST(Jpeg, RefusesEndlessProgressiveScans) {
  // A grey progressive file that refines every coefficient bit by bit: 11
  // scans a coefficient, 704 in all, each a pass over the whole picture.
  std::vector<jpeg_scan_info> scans;
  const auto scan = [&scans](int ss, int se, int ah, int al) {
    jpeg_scan_info info{};
    info.comps_in_scan = 1;
    info.component_index[0] = 0;
    info.Ss = ss;
    info.Se = se;
    info.Ah = ah;
    info.Al = al;
    scans.push_back(info);
  };
  for (int k = 0; k < 64; ++k) {
    scan(k, k, 0, 10);
    for (int bit = 10; bit > 0; --bit) scan(k, k, bit, bit - 1);
  }
  Bytes samples(16 * 16);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::uint8_t(i * 7);
  // The same picture in the first N of those scans: up to the limit it is read.
  ReadLimits few_blocks;
  few_blocks.max_scan_blocks = 1000;  // 250 scans of the 4 blocks
  struct Case {
    std::size_t scans;
    ReadLimits limits;
    std::string error;
  };
  const Case cases[] = {
      {499, {}, ""},
      {500, {}, ""},
      {501, {}, "JPEG with more than 500 scans"},
      {scans.size(), {}, "JPEG with more than 500 scans"},
      {250, few_blocks, ""},
      {251, few_blocks, "JPEG whose scans decode more than 1000 blocks"},
  };
  for (const Case& c : cases) {
    const std::vector<jpeg_scan_info> first(scans.begin(), scans.begin() + std::ptrdiff_t(c.scans));
    const auto read = read_as(jpeg_from_samples(16, 16, JCS_GRAYSCALE, 1, samples, first), FileFormat::jpeg, c.limits);
    EXPECT_EQ(read.error, c.error) << c.scans << " scans";
    EXPECT_EQ(read.picture.width, c.error.empty() ? 16u : 0u) << c.scans << " scans";
  }
}

// Data libjpeg can only step over by making pixels up fails the read: it
// warns, and would fill in grey or smear the rows before.
TEST(Jpeg, DataItWouldMakeUpIsAnError) {
  const Bytes baseline = test_support::jpeg_of(test_support::drawn(64, 48, [](int x, int y) {
    return Rgb{x * 4, y * 5, (x * y) % 256};
  }));
  const Bytes progressive = test_support::progressive_jpeg_of(test_support::drawn(64, 48, [](int x, int y) {
    return Rgb{x * 4, y * 5, x ^ y};
  }));
  const Bytes end = {0xFF, 0xD9};
  const std::size_t sos = marker_at(baseline, 0xDA), data = scan_data_at(baseline, sos);
  const std::size_t first_scan = scan_data_at(progressive, marker_at(progressive, 0xDA));
  const std::size_t first_scan_end = scan_data_end(progressive, first_scan);
  ASSERT_GT(sos, 0u);
  ASSERT_GT(first_scan_end, first_scan);
  const auto part = [](const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to));
  };
  Bytes bad_codes = baseline;  // all one bits, 0xFF stuffed with 0: no code of the tables
  for (std::size_t i = data; i + 2 < baseline.size() - 2; i += 2) bad_codes[i] = 0xFF, bad_codes[i + 1] = 0;

  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {"cut to a quarter, an end marker after", joined({part(baseline, 0, baseline.size() / 4), end}),
       "truncated JPEG"},
      {"a scan header with no data", joined({part(baseline, 0, data), end}), "truncated JPEG"},
      {"a progressive scan with no data",
       joined({part(progressive, 0, first_scan), part(progressive, first_scan_end, progressive.size())}),
       "damaged JPEG: Corrupt JPEG data: premature end of data segment"},
      {"codes of no table", bad_codes, "damaged JPEG: Corrupt JPEG data: bad Huffman code"},
  };
  for (const Case& c : cases) {
    const auto read = read_as(c.bytes, FileFormat::jpeg);
    EXPECT_EQ(read.error, c.error) << c.name;
    EXPECT_TRUE(read.picture.rgb.empty()) << c.name;
  }
  EXPECT_EQ(read_as(progressive, FileFormat::jpeg).error, "") << "the whole progressive file is read";
}

// Sizes and layouts the reader cannot take are named as what they are, not as damage.
TEST(Jpeg, SaysWhyASizeOrLayoutIsRefused) {
  Bytes wide = test_support::jpeg_of(test_support::drawn(16, 8, [](int, int) { return Rgb{1, 2, 3}; }));
  const std::size_t at = marker_at(wide, 0xC0) + 7;  // the width, after the height
  wide[at] = wide[at + 1] = 0xFF;
  const Bytes two_components = jpeg_from_samples(8, 8, JCS_UNKNOWN, 2, Bytes(8 * 8 * 2, 100));
  const Bytes big = test_support::progressive_jpeg_of(test_support::drawn(64, 48, [](int, int) {
    return Rgb{90, 90, 90};
  }));
  ReadLimits small_memory;
  // The picture and its rows (9664 bytes) fit, not with the 9216 bytes of
  // coefficients besides (48 luma blocks, 12 of each chroma, 128 bytes each).
  small_memory.max_decode_bytes = 15000;

  EXPECT_EQ(read_as(wide, FileFormat::jpeg).error, "65535 x 8 is larger than the limit of 65500 pixels a side");
  EXPECT_EQ(read_as(two_components, FileFormat::jpeg).error,
            "JPEG of 2 colour components, not grey (1), colour (3) or CMYK (4)");
  EXPECT_EQ(read_as(big, FileFormat::jpeg, small_memory).error,
            "64 x 48 progressive JPEG: decoding it takes 1 MiB, more than the limit of 15000 bytes");
  small_memory.max_decode_bytes = 18880;
  EXPECT_EQ(read_as(big, FileFormat::jpeg, small_memory).error, "");
}

// Only an Exif segment before the first scan turns the picture: one between
// the scans comes too late, and is skipped unread like every other there.
TEST(Jpeg, OrientationComesOnlyBeforeTheFirstScan) {
  const Bytes progressive = test_support::progressive_jpeg_of(test_support::drawn(24, 16, [](int, int) {
    return Rgb{200, 200, 200};
  }));
  const Bytes turned = test_support::with_exif_orientation(progressive, 6);
  const std::size_t segment = std::size_t(turned.size() - progressive.size());
  const std::size_t second_scan = marker_at(progressive, 0xDA, 1);
  const Bytes late = joined({Bytes(progressive.begin(), progressive.begin() + std::ptrdiff_t(second_scan)),
                             Bytes(turned.begin() + 2, turned.begin() + 2 + std::ptrdiff_t(segment)),
                             Bytes(progressive.begin() + std::ptrdiff_t(second_scan), progressive.end())});
  EXPECT_EQ(read_as(turned, FileFormat::jpeg).picture.width, 16u);
  const auto read = read_as(late, FileFormat::jpeg);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.picture.width, 24u);
}

TEST(Jpeg, WritesWhatReadsBackClose) {
  const Picture picture = four_blocks();
  Bytes jpeg;
  ASSERT_EQ(write_jpeg(picture.rgb, 32, 8, 90, jpeg), "");
  const auto read = read_as(jpeg, FileFormat::jpeg);
  ASSERT_EQ(read.error, "");
  for (int block = 0; block < 4; ++block) {
    expect_near(pixel_of(read.picture, block * 8 + 4, 4), kBlocks[block], 16, "block " + std::to_string(block));
  }
  EXPECT_EQ(write_jpeg(picture.rgb, 32, 8, 0, jpeg), "JPEG quality 0, expected 1 to 100");
  EXPECT_EQ(write_jpeg(picture.rgb, 32, 7, 90, jpeg), "picture size does not match its pixels");
}

}  // namespace
}  // namespace rankpic

namespace rankpic {
namespace {

// A picture whose every pixel tells where it is, in 8 x 8 blocks of flat
// colour, so that libjpeg's scaled decodes keep the colours.
Picture blocks(std::uint32_t width, std::uint32_t height) {
  return test_support::drawn(width, height, [](int x, int y) {
    return Rgb{(x / 8) * 9 % 256, (y / 8) * 11 % 256, 90};
  });
}

TEST(Jpeg, ShrinksByTheSmallestDctScaleThatKeepsTheLeastSize) {
  const Bytes jpeg = test_support::jpeg_of(blocks(400, 240), 95);
  struct Case {
    int orientation;
    Size least, decoded;  // upright
  };
  const Case cases[] = {
      {1, {100, 60}, {100, 60}},                           // 2/8
      {1, {101, 60}, {150, 90}},                           // 3/8: 2/8 leaves 100 columns
      {1, {100, 61}, {150, 90}},   {1, {1, 1}, {50, 30}},  // 1/8, the smallest
      {1, {399, 1}, {400, 240}},                           // 8/8
      {1, {800, 480}, {400, 240}},                         // never larger
      {6, {60, 100}, {60, 100}},   // on its side, 240 x 400 upright: the least size is upright too
      {6, {61, 100}, {90, 150}},   // 3/8: 2/8 leaves 240 x 2/8 = 60 columns upright
      {6, {100, 60}, {120, 200}},  // 4/8
      {8, {31, 50}, {60, 100}},
  };
  for (const Case& c : cases) {
    const std::string name = "orientation " + std::to_string(c.orientation) + ", least " +
                             std::to_string(c.least.width) + " x " + std::to_string(c.least.height);
    DecodeOptions options;
    const bool sideways = c.orientation >= 5;
    options.least_size = [&c, sideways](Size own) {
      EXPECT_EQ(own, sideways ? (Size{240, 400}) : (Size{400, 240}));
      return c.least;
    };
    const auto read = read_as(test_support::with_exif_orientation(jpeg, c.orientation), FileFormat::jpeg, {}, options);
    ASSERT_EQ(read.error, "") << name;
    EXPECT_EQ((Size{read.picture.width, read.picture.height}), c.decoded) << name;
    EXPECT_EQ(read.picture.whole, (Size{})) << name << ": the whole picture";
  }
}

TEST(Jpeg, LeavesOutWhatIsNotUsed) {
  // Decoded in full, then with only a part asked for, in every orientation:
  // the part handed out holds it, says where it lies, and away from the
  // edges where libjpeg widened it has the full decode's pixels there.
  const Bytes plain = test_support::jpeg_of(blocks(400, 240), 95);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const Bytes jpeg = test_support::with_exif_orientation(plain, orientation);
    const auto full = read_as(jpeg, FileFormat::jpeg);
    ASSERT_EQ(full.error, "");
    const Size whole{full.picture.width, full.picture.height};
    const Region used = orientation >= 5 ? Region{30, 100, 200, 300} : Region{100, 30, 300, 200};
    DecodeOptions options;
    options.used_part = [&](Size size) {
      EXPECT_EQ(size, whole);
      return used;
    };
    const auto part = read_as(jpeg, FileFormat::jpeg, {}, options);
    const std::string name = "orientation " + std::to_string(orientation);
    ASSERT_EQ(part.error, "") << name;
    EXPECT_EQ(part.picture.whole, whole) << name;
    EXPECT_LE(part.picture.left, used.left) << name;
    EXPECT_LE(part.picture.top, used.top) << name;
    EXPECT_GE(part.picture.left + part.picture.width, used.right) << name;
    EXPECT_GE(part.picture.top + part.picture.height, used.bottom) << name;
    EXPECT_LT(std::uint64_t{part.picture.width} * part.picture.height, std::uint64_t{whole.width} * whole.height / 2)
        << name << ": most of the picture left out";
    int largest = 0;
    for (std::uint32_t y = used.top + 2; y + 2 < used.bottom; ++y) {
      for (std::uint32_t x = used.left + 2; x + 2 < used.right; ++x) {
        const Rgb a = pixel_of(full.picture, int(x), int(y));
        const Rgb b = pixel_of(part.picture, int(x - part.picture.left), int(y - part.picture.top));
        largest = std::max({largest, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      }
    }
    EXPECT_LE(largest, 1) << name;
  }
}

}  // namespace
}  // namespace rankpic
