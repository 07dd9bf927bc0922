/*
 * Builds small picture files in memory for tests: `drawn` fills a packed RGB `Picture` from a
 * pixel function, and the writers turn one into NetPBM, PNG, JPEG or WebP bytes through local
 * code, the `picture_files` writers, libjpeg, libpng or libwebp. A second group makes files by
 * hand (Exif segments spliced into a JPEG, PNG chunks with their CRCs, raw zlib image data), so
 * tests can build files the writers would not produce. `read_as` closes the loop by running the
 * bytes back through `read_picture` from a memory stream.
 */
#include "picture_fixtures.h"

#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
// jpeglib.h needs the definitions of FILE and size_t before it.
#include <jpeglib.h>

#include "picture_files/input.h"
#include "picture_files/jpeg.h"
#include "picture_files/png.h"

namespace rankpic::test_support {

namespace {

// Writes four bytes, most significant first by default; 0x01020304 little-endian comes out as 04
// 03 02 01.
void put32(Bytes& bytes, std::uint32_t value, bool big_endian = true) {
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    bytes.push_back(std::uint8_t(value >> shift));
  }
}

// Two bytes in the chosen order; with little-endian 42 comes out as 0x2A then 0x00.
void put16(Bytes& bytes, std::uint32_t value, bool big_endian) {
  if (big_endian) bytes.push_back(std::uint8_t(value >> 8));
  bytes.push_back(std::uint8_t(value));
  if (!big_endian) bytes.push_back(std::uint8_t(value >> 8));
}

// Binary NetPBM: magic, width, height and a maximum sample of 255 on text lines, then raw samples.
Bytes netpbm_of(const Picture& picture, bool grey) {
  const std::string header = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(picture.width) + " " +
                             std::to_string(picture.height) + "\n255\n";
  Bytes bytes(header.begin(), header.end());
  if (!grey) {
    bytes.insert(bytes.end(), picture.rgb.begin(), picture.rgb.end());
  } else {
    // Grey keeps every third byte from the first, so only the red channel survives.
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) bytes.push_back(picture.rgb[i]);
  }
  return bytes;
}

}  // namespace

// `pixel` is called once per pixel, row by row, with x and y as ints; each channel is stored as
// one byte.
Picture drawn(std::uint32_t width, std::uint32_t height, const std::function<Rgb(int x, int y)>& pixel) {
  Picture picture{width, height, rankpic::Bytes(std::size_t(width) * height * 3)};  // every pixel drawn below
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgb c = pixel(int(x), int(y));
      std::uint8_t* out = &picture.rgb[3 * (std::size_t(y) * width + x)];
      out[0] = std::uint8_t(c.r);
      out[1] = std::uint8_t(c.g);
      out[2] = std::uint8_t(c.b);
    }
  }
  return picture;
}

// Reads straight from the packed rows, so x and y must lie inside the picture.
Rgb pixel_of(const Picture& picture, int x, int y) {
  const std::uint8_t* p = &picture.rgb[3 * (std::size_t(y) * picture.width + std::size_t(x))];
  return {p[0], p[1], p[2]};
}

Bytes ppm_of(const Picture& picture) { return netpbm_of(picture, false); }
Bytes pgm_of(const Picture& picture) { return netpbm_of(picture, true); }

// Both library writers report failure as a non-empty string, which becomes an exception here.
Bytes png_of(const Picture& picture) {
  Bytes png;
  const std::string error = write_png(picture.rgb, int(picture.width), int(picture.height), png);
  if (!error.empty()) throw std::runtime_error("write_png: " + error);
  return png;
}

Bytes jpeg_of(const Picture& picture, int quality) {
  Bytes jpeg;
  const std::string error = write_jpeg(picture.rgb, int(picture.width), int(picture.height), quality, jpeg);
  if (!error.empty()) throw std::runtime_error("write_jpeg: " + error);
  return jpeg;
}

// in_color_space must be set before jpeg_set_defaults, which chooses its settings from it; the
// progression script then replaces the default single scan.
Bytes progressive_jpeg_of(const Picture& picture) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows `buffer` itself; after jpeg_finish_compress it holds the whole
  // file of `size` bytes, copied out and then released with free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = picture.width;
  cinfo.image_height = picture.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows but only reads them when compressing.
    JSAMPROW row = const_cast<JSAMPROW>(&picture.rgb[std::size_t(cinfo.next_scanline) * picture.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes jpeg(buffer, buffer + size);
  std::free(buffer);
  return jpeg;
}

Bytes webp_of(const Picture& picture, bool lossless) {
  std::uint8_t* output = nullptr;
  const int stride = int(picture.width * 3);
  // Rows are packed, so the stride is three bytes a pixel; the lossy path uses quality 90, and
  // either call returns 0 on failure.
  const std::size_t size =
      lossless ? WebPEncodeLosslessRGB(picture.rgb.data(), int(picture.width), int(picture.height), stride, &output)
               : WebPEncodeRGB(picture.rgb.data(), int(picture.width), int(picture.height), stride, 90, &output);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  Bytes webp(output, output + size);
  WebPFree(output);
  return webp;
}

Bytes file_of(const Picture& picture, FileFormat format) {
  switch (format) {
    case FileFormat::ppm:
      return ppm_of(picture);
    case FileFormat::pgm:
      return pgm_of(picture);
    case FileFormat::png:
      return png_of(picture);
    case FileFormat::jpeg:
      return jpeg_of(picture);
    case FileFormat::webp:
      return webp_of(picture, true);
    // Formats without a case here, rather than failing silently, throw.
    default:
      throw std::runtime_error("no picture file for this format");
  }
}

// The size check runs before any libpng structure exists, so a mismatch leaks nothing.
Bytes png_rgba_of(std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
  if (rgba.size() != std::size_t(width) * height * 4) throw std::runtime_error("png_rgba_of: wrong pixel count");
  Bytes png;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  // Each block libpng emits is appended to `png`, reached through the io pointer; no flush
  // function is needed for memory.
  png_set_write_fn(
      writer, &png,
      [](png_structp w, png_bytep data, png_size_t length) {
        auto* out = static_cast<Bytes*>(png_get_io_ptr(w));
        out->insert(out->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(writer, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    // libpng takes non-const rows but only reads them when writing.
    png_write_row(writer, const_cast<png_bytep>(rgba.data() + std::size_t(y) * width * 4));
  }
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  return png;
}

Bytes webp_rgba_of(std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
  WebPConfig config;
  WebPPicture input;
  // Both init calls return false when the header and library versions disagree.
  if (!WebPConfigInit(&config) || !WebPPictureInit(&input)) throw std::runtime_error("libwebp version mismatch");
  config.lossless = 1;
  config.exact = 1;  // keep the colour under transparent pixels
  // Lossless encoding works on ARGB pixels, so the picture is imported in that form.
  input.use_argb = 1;
  input.width = int(width);
  input.height = int(height);
  if (!WebPPictureImportRGBA(&input, rgba.data(), int(width * 4))) throw std::runtime_error("WebPPictureImportRGBA");
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  input.writer = WebPMemoryWrite;
  input.custom_ptr = &writer;
  const bool encoded = WebPEncode(&config, &input);
  // The output is copied and every buffer freed before a failed encode throws.
  Bytes webp(writer.mem, writer.mem + writer.size);
  WebPPictureFree(&input);
  WebPMemoryWriterClear(&writer);
  if (!encoded) throw std::runtime_error("WebP encoding failed");
  return webp;
}

// The input must hold at least its two start-marker bytes; the segment goes between them and the
// rest.
Bytes with_segment(const Bytes& jpeg, const Bytes& segment) {
  Bytes out(jpeg.size() + segment.size());
  std::copy(jpeg.begin(), jpeg.begin() + 2, out.begin());  // the start marker
  std::copy(segment.begin(), segment.end(), out.begin() + 2);
  std::copy(jpeg.begin() + 2, jpeg.end(), out.begin() + 2 + std::ptrdiff_t(segment.size()));
  return out;
}

// Builds a minimal TIFF body: header, a directory offset of 8, a two-entry directory and a zero
// next-directory link.
Bytes with_exif_orientation(const Bytes& jpeg, int orientation, bool big_endian) {
  Bytes tiff = big_endian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
  put16(tiff, 42, big_endian);
  put32(tiff, 8, big_endian);  // the first image directory follows the header
  put16(tiff, 2, big_endian);  // two entries: another tag first, then the orientation
  // Each entry is 12 bytes: tag, type, count 1, and a 4-byte value field whose first two bytes
  // hold the SHORT and the last two are zero.
  for (const auto& [tag, value] : {std::pair{0x010Fu, 7u}, std::pair{0x0112u, unsigned(orientation)}}) {
    put16(tiff, tag, big_endian);
    put16(tiff, 3, big_endian);  // SHORT
    put32(tiff, 1, big_endian);
    put16(tiff, value, big_endian);
    put16(tiff, 0, big_endian);
  }
  put32(tiff, 0, big_endian);  // no next directory
  Bytes segment = {0xFF, 0xE1};
  // The length counts itself, the six identifier bytes and the TIFF body: 2 + 6 + 38 = 46 for the
  // two entries here.
  put16(segment, std::uint32_t(2 + 6 + tiff.size()), true);
  for (char c : {'E', 'x', 'i', 'f', '\0', '\0'}) segment.push_back(std::uint8_t(c));
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  return with_segment(jpeg, segment);
}

// Parts are copied in the order given; an empty list gives no bytes.
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes png_chunk(const std::string& type, const Bytes& data) {
  // 12 bytes of framing: four of length, four of type and four of CRC around the data.
  Bytes chunk(12 + data.size());
  const auto set32 = [&chunk](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) chunk[at + std::size_t(i)] = std::uint8_t(value >> (24 - 8 * i));
  };
  set32(0, std::uint32_t(data.size()));
  // `type.at` throws if the type is shorter than four characters.
  for (std::size_t i = 0; i < 4; ++i) chunk[4 + i] = std::uint8_t(type.at(i));
  std::copy(data.begin(), data.end(), chunk.begin() + 8);
  // The CRC covers type and data but not the length, starting from zlib's initial value.
  set32(8 + data.size(), std::uint32_t(crc32(crc32(0, nullptr, 0), chunk.data() + 4, uInt(4 + data.size()))));
  return chunk;
}

// The IHDR data is 13 bytes: width, height and the five single-byte fields below.
Bytes png_start(std::uint32_t width, std::uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put32(header, width);
  put32(header, height);
  for (std::uint8_t b : {8, 2, 0, 0, 0}) header.push_back(b);  // 8-bit RGB, not interlaced
  const Bytes ihdr = png_chunk("IHDR", header);
  png.insert(png.end(), ihdr.begin(), ihdr.end());
  return png;
}

Bytes png_image_data(const Picture& picture, std::size_t extra_zeros) {
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  Bytes out(1 << 16);
  std::size_t used = 0;
  // Feeds one block to deflate, doubling `out` whenever it fills; at Z_FINISH it keeps calling
  // while the output was filled, since more may be pending.
  const auto feed = [&](const std::uint8_t* data, std::size_t size, int flush) {
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = uInt(size);
    do {
      if (used == out.size()) out.resize(out.size() * 2);
      z.next_out = out.data() + used;
      z.avail_out = uInt(out.size() - used);
      deflate(&z, flush);
      // `used` is what deflate has written so far, recovered from the room it left.
      used = out.size() - z.avail_out;
    } while (z.avail_in > 0 || (flush == Z_FINISH && z.avail_out == 0));
  };
  const std::size_t row = std::size_t(picture.width) * 3;
  const std::uint8_t filter_none = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    // Each row is preceded by filter type 0, meaning unfiltered.
    feed(&filter_none, 1, Z_NO_FLUSH);
    feed(picture.rgb.data() + y * row, row, Z_NO_FLUSH);
  }
  const Bytes zeros(1 << 20, 0);
  // Zeros are fed in 1 MiB pieces, so 2.5 MiB of extra zeros costs three calls and never a buffer
  // that large.
  for (std::size_t left = extra_zeros; left > 0;) {
    const std::size_t n = std::min(left, zeros.size());
    feed(zeros.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  // An empty Z_FINISH call ends the stream and writes its trailer after all rows and zeros.
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  out.resize(used);
  return out;
}

ReadOutcome read_as(const Bytes& bytes, FileFormat format, const ReadLimits& limits, const DecodeOptions& options) {
  static std::uint8_t nothing = 0;  // fmemopen wants a buffer even for no bytes
  std::FILE* file = fmemopen(bytes.empty() ? &nothing : const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
  if (!file) throw std::runtime_error("fmemopen failed");
  ReadOutcome outcome;
  {
    Input input(file, limits.max_input_bytes);
    outcome.error = read_picture(input, format, limits, outcome.picture, options);
    outcome.consumed = input.consumed();
  }
  std::fclose(file);
  return outcome;
}

std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace rankpic::test_support
