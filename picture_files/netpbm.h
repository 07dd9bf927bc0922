// Binary PPM (P6) and PGM (P5) pictures of any size within the limits, for the
// converter (the rankpic program reads its fixed-size PPM through ppm.h).
//
// The header is read as Netpbm defines it: the magic number, width, height and
// maximum value as decimal numbers separated by whitespace, "#" comments
// running to the end of a line allowed among them, then one whitespace byte
// before the pixels. Any maximum value from 1 to 65535 is read (two bytes a
// sample, most significant first, above 255) and scaled to 0-255; a sample
// above the maximum counts as the maximum. Grey is spread to three channels.
// Bytes after the pixels are never read.
#pragma once

#include <string>

#include "picture_files/input.h"
#include "picture_files/picture.h"

namespace rankpic {

inline constexpr std::size_t kMaxNetpbmHeaderBytes = 4096;  // room for comments; longer is not a picture

std::string read_netpbm(Input& input, const ReadLimits& limits, Picture& picture);

}  // namespace rankpic
