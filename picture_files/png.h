// PNG pictures through libpng, to and from 8-bit interleaved RGB.
//
// Reading converts every PNG layout to 8-bit RGB: grey is copied to all three
// channels, palette entries are looked up, 1, 2 and 4-bit samples are scaled
// to 0-255 (1 becomes 255), 16-bit samples are scaled and rounded to 8 bits,
// and alpha, whether a channel or a tRNS chunk, is dropped: the colour stored
// under a transparent pixel is kept as it is. Gamma and colour-profile chunks
// are ignored. Interlaced pictures are read like any other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace rankpic {

// Reads one PNG of exactly `width` x `height` from `file` into `rgb`. Returns
// an empty string on success, or what is wrong ("800 x 600, expected 640 x
// 400", "not a PNG picture", libpng's reason for a damaged file). A picture of
// another size is rejected before its pixels are read.
std::string read_png(std::FILE* file, int width, int height, std::vector<std::uint8_t>& rgb);

// The picture as a complete 8-bit RGB PNG file, not interlaced.
std::string write_png(std::span<const std::uint8_t> rgb, int width, int height, std::vector<std::uint8_t>& png);

}  // namespace rankpic
