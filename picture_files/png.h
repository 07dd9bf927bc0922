// PNG pictures through libpng, to and from 8-bit interleaved RGB.
//
// Reading converts every PNG layout to 8-bit RGB: grey is copied to all three
// channels, palette entries are looked up, 1, 2 and 4-bit samples are scaled
// to 0-255 (1 becomes 255), 16-bit samples are scaled and rounded to 8 bits
// ((v * 255 + 32767) / 65535), and alpha, whether a channel or a tRNS chunk,
// is scaled the same way and blended over the background of the decode
// options (alpha.h), row by row as it comes. Ancillary chunks (gamma, colour
// profiles, text) are skipped unread. Interlaced pictures are read like any
// other.
//
// A hostile file cannot keep the reader busy: the chunks before the image data
// count against the metadata limit, the whole input against the input limit,
// and reading stops as soon as the last row is complete, so neither compressed
// data after the pixels nor any chunk after the image data is read or inflated
// (nor, then, the checksum that ends the compressed data).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture_files/input.h"
#include "picture_files/picture.h"

namespace rankpic {

// Returns an empty string on success, or what is wrong ("not a PNG picture",
// "truncated PNG", "damaged PNG: " and libpng's reason, a size above the limits).
std::string read_png(Input& input, const ReadLimits& limits, Picture& picture, const DecodeOptions& options = {});

// The picture as a complete 8-bit RGB PNG file, not interlaced.
std::string write_png(std::span<const std::uint8_t> rgb, int width, int height, std::vector<std::uint8_t>& png);

}  // namespace rankpic
