// JPEG pictures through libjpeg (libjpeg-turbo), to and from 8-bit RGB.
//
// Reading gives RGB whatever the file holds: grey is spread to three channels,
// CMYK and YCCK are turned to RGB without a colour profile, and the EXIF
// orientation is applied so that a photograph comes out upright. Colour
// profiles are ignored. Reading stops once the last row is decoded; a file
// that ends before is truncated, and data that libjpeg can only step over by
// making pixels up (it warns: a scan with no data, a bad code) is damaged.
// The memory a decode takes, the coefficients of a progressive file included,
// is checked against the limits from the header, before any of it is taken.
// Where the decode options allow, the picture is decoded shrunk by libjpeg's
// DCT scaling (1/8 to 8/8), its smallest that keeps the least size asked for.
// A JPEG holds no alpha.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture_files/input.h"
#include "picture_files/picture.h"

namespace rankpic {

// A progressive file can hold any number of scans, each a pass over the whole
// picture; real files have about ten.
inline constexpr int kMaxJpegScans = 500;

// Returns an empty string on success, or what is wrong ("not a JPEG picture",
// "truncated JPEG", "damaged JPEG: " and libjpeg's reason, a size or a
// decoding memory above the limits).
std::string read_jpeg(Input& input, const ReadLimits& limits, Picture& picture, const DecodeOptions& options = {});

// The picture as a baseline JPEG file of the given quality (1 to 100), with
// libjpeg's default 4:2:0 chroma subsampling.
std::string write_jpeg(std::span<const std::uint8_t> rgb, int width, int height, int quality,
                       std::vector<std::uint8_t>& jpeg);

}  // namespace rankpic
