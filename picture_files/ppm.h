// Binary PPM pictures (P6) of exactly 640 x 400 with maximum value 255.
//
// The header is read as Netpbm defines it: "P6", width, height and maximum value
// as decimal numbers separated by whitespace, "#" comments running to the end of
// a line allowed among them, then one whitespace byte before the pixels. Bytes
// after the pixels are never read. Pictures are held in the public interface's
// two layouts: interleaved RGB, or planar RGB for its planar calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "rankpic/rankpic.h"

namespace rankpic {

using PictureBytes = std::span<std::uint8_t, RANKPIC_PICTURE_BYTES>;
using ConstPictureBytes = std::span<const std::uint8_t, RANKPIC_PICTURE_BYTES>;

inline constexpr char kPpmHeader[] = "P6\n640 400\n255\n";
inline constexpr std::size_t kPpmHeaderBytes = sizeof kPpmHeader - 1;
inline constexpr std::size_t kMaxPpmHeaderBytes = 4096;  // room for comments; longer is not a picture of ours

// Pixels go between a file and the planes in bands of this many bytes, so
// that no picture-sized buffer of interleaved pixels is needed beside them.
inline constexpr std::size_t kPpmBandBytes = 3 * 16384;

// Reads one picture from `stream` into planar RGB. Returns an empty string on
// success, or what is wrong with the file ("800 x 600, expected 640 x 400").
// A stream on a non-blocking pipe is waited on where it has nothing yet.
std::string read_ppm(std::FILE* stream, PictureBytes planes);

// The same into interleaved RGB, the pixels as the file holds them.
std::string read_ppm_rgb(std::FILE* stream, PictureBytes rgb);

// Planar RGB as a PPM file with the standard 15-byte header, handed out a
// piece at a time: the header with the first band of pixels, then the
// following bands, then an empty span. Each piece is valid until the next
// call. The picture must stay unchanged while the pieces are taken.
class PpmPieces {
 public:
  explicit PpmPieces(ConstPictureBytes planes) : planes_(planes) {}
  std::span<const std::uint8_t> next();

 private:
  ConstPictureBytes planes_;
  std::size_t pixel_ = 0;  // the first pixel of the next band
  std::vector<std::uint8_t> piece_ = std::vector<std::uint8_t>(kPpmHeaderBytes + kPpmBandBytes);
};

// Interleaved RGB as one complete file.
std::vector<std::uint8_t> write_ppm_rgb(ConstPictureBytes rgb);

}  // namespace rankpic
