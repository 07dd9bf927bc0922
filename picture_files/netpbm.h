// Binary PPM (P6) and PGM (P5) pictures of any size within the limits, for the
// converter (the rankpic program reads its fixed-size PPM through ppm.h).
//
// The header is read as netpbm_header.h says. Any maximum value from 1 to
// 65535 is read (two bytes a sample, most significant first, above 255) and
// scaled to 0-255; a sample above the maximum counts as the maximum. Grey is spread to three channels.
// Bytes after the pixels are never read.
#pragma once

#include <string>

#include "picture_files/input.h"
#include "picture_files/netpbm_header.h"
#include "picture_files/picture.h"

namespace rankpic {

// PPM and PGM hold no alpha and are never shrunk as they are read: the decode
// options change nothing.
std::string read_netpbm(Input& input, const ReadLimits& limits, Picture& picture, const DecodeOptions& options = {});

}  // namespace rankpic
