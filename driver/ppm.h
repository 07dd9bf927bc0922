// Binary PPM pictures (P6) of exactly 640 x 400 with maximum value 255.
//
// The header is read as Netpbm defines it: "P6", width, height and maximum value
// as decimal numbers separated by whitespace, "#" comments running to the end of
// a line allowed among them, then one whitespace byte before the pixels. Red,
// green and blue of each pixel go to planes 0, 1 and 2. Bytes after the pixels
// are never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "codec/image_buffer.h"

namespace rankpic {

inline constexpr char kPpmHeader[] = "P6\n640 400\n255\n";
inline constexpr std::size_t kPpmHeaderBytes = sizeof kPpmHeader - 1;
inline constexpr std::size_t kMaxPpmHeaderBytes = 4096;  // room for comments; longer is not a picture of ours

// Pixels go between a file and the planes in bands of this many bytes, so
// that no picture-sized buffer of interleaved pixels is needed beside them.
inline constexpr std::size_t kPpmBandBytes = 3 * 16384;

// Reads one picture from `stream`. Returns an empty string on success, or what
// is wrong with the file ("800 x 600, expected 640 x 400").
std::string read_ppm(std::FILE* stream, ImageBuffer& buffer);

// The picture as a PPM file with the standard 15-byte header, handed out a
// piece at a time: the header with the first band of pixels, then the
// following bands, then an empty span. Each piece is valid until the next
// call. The picture must stay unchanged while the pieces are taken.
class PpmPieces {
 public:
  explicit PpmPieces(const ImageBuffer& buffer) : buffer_(buffer) {}
  std::span<const std::uint8_t> next();

 private:
  const ImageBuffer& buffer_;
  std::size_t pixel_ = 0;  // the first pixel of the next band
  std::vector<std::uint8_t> piece_ = std::vector<std::uint8_t>(kPpmHeaderBytes + kPpmBandBytes);
};

// The same as one complete file.
std::vector<std::uint8_t> write_ppm(const ImageBuffer& buffer);

// The same on interleaved RGB, the pixels as the file holds them.
std::string read_ppm_rgb(std::FILE* stream, std::span<std::uint8_t, kImageBytes> rgb);
std::vector<std::uint8_t> write_ppm_rgb(std::span<const std::uint8_t, kImageBytes> rgb);

}  // namespace rankpic
