// Binary PPM pictures (P6) of exactly 640 x 400 with maximum value 255, the
// pictures of the rankpic program, held as the whole file in one buffer: the
// pixels, interleaved RGB as the public interface's RANKPIC_LAYOUT_RGB takes
// them, after room for the standard 15-byte header. A picture is so read with
// one read and written with one write, with no copy in between.
//
// The header is read as netpbm_header.h says. Bytes after the pixels are never
// read.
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
inline constexpr std::size_t kPpmFileBytes = kPpmHeaderBytes + RANKPIC_PICTURE_BYTES;

// A picture file with the standard header: the header, then the pixels.
using PpmFileBytes = std::span<std::uint8_t, kPpmFileBytes>;

// Where the pixels of a file buffer start.
inline PictureBytes pixels_of(PpmFileBytes file) { return file.subspan<kPpmHeaderBytes>(); }

// Reads one picture from `stream` into `file`, whose pixels then hold it; the
// bytes in front of them are scratch. Returns an empty string on success, or
// what is wrong with the file ("800 x 600, expected 640 x 400"). A file with
// the standard header takes one read; a longer header (comments, leading
// zeros) a second one for the pixels' last bytes. An unbuffered stream
// (setvbuf _IONBF) so reads straight into `file`. A stream on a non-blocking
// pipe is waited on where it has nothing yet.
std::string read_ppm(std::FILE* stream, PpmFileBytes file);

// The same for a picture file held whole in `file` (a mapped file, say): on
// success `pixels` points at the pixels inside it. The same errors.
std::string find_ppm_pixels(std::span<const std::uint8_t> file, const std::uint8_t*& pixels);

// Writes the standard header in front of the pixels: `file` is then complete.
void put_ppm_header(PpmFileBytes file);

// Interleaved RGB as one complete file, for pictures held elsewhere.
std::vector<std::uint8_t> write_ppm_rgb(ConstPictureBytes rgb);

}  // namespace rankpic
