// Small picture files made at test time, for the reader tests, the converter's
// end-to-end tests and the fuzz seeds: pictures of any size drawn from a
// function, in each format, and the pieces hostile or unusual files are made of.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "picture_files/image_formats.h"
#include "picture_files/picture.h"
#include "test_pictures.h"

namespace rankpic::test_support {

using Bytes = std::vector<std::uint8_t>;

Picture drawn(std::uint32_t width, std::uint32_t height, const std::function<Rgb(int x, int y)>& pixel);
Rgb pixel_of(const Picture& picture, int x, int y);

Bytes ppm_of(const Picture& picture);
Bytes pgm_of(const Picture& picture);  // the red channel as grey
Bytes png_of(const Picture& picture);
Bytes jpeg_of(const Picture& picture, int quality = 95);
Bytes progressive_jpeg_of(const Picture& picture);  // libjpeg's simple progression, 4:2:0
Bytes webp_of(const Picture& picture, bool lossless);
Bytes file_of(const Picture& picture, FileFormat format);  // ppm, pgm, png, jpeg or webp (lossless)

// Pictures with alpha: RGBA pixels, four bytes each, row by row, as an 8-bit
// RGBA PNG or a lossless WebP that keeps the colour under transparent pixels.
Bytes png_rgba_of(std::uint32_t width, std::uint32_t height, const Bytes& rgba);
Bytes webp_rgba_of(std::uint32_t width, std::uint32_t height, const Bytes& rgba);

// The JPEG with an APP1 Exif segment right after its start marker, holding an
// orientation tag in the first image directory, in either byte order.
Bytes with_exif_orientation(const Bytes& jpeg, int orientation, bool big_endian = false);
// The JPEG with `segment` (marker bytes, length and payload) right after its start marker.
Bytes with_segment(const Bytes& jpeg, const Bytes& segment);

// The parts one after another: a damaged file made of pieces of good ones.
Bytes joined(std::initializer_list<Bytes> parts);

// One PNG chunk: length, type, data, CRC.
Bytes png_chunk(const std::string& type, const Bytes& data);
// The PNG signature and IHDR chunk of an 8-bit RGB picture.
Bytes png_start(std::uint32_t width, std::uint32_t height);
// The rows of an 8-bit RGB picture, filter bytes in front, as one zlib stream
// with `extra_zeros` more zero bytes compressed after them.
Bytes png_image_data(const Picture& picture, std::size_t extra_zeros = 0);

struct ReadOutcome {
  std::string error;
  Picture picture;
  std::uint64_t consumed = 0;  // the bytes the reader took
};

// Reads `bytes` as `format` from memory through a bounded input.
ReadOutcome read_as(const Bytes& bytes, FileFormat format, const ReadLimits& limits = {},
                    const DecodeOptions& options = {});

std::string as_text(const Bytes& bytes);

}  // namespace rankpic::test_support
