// The header of a binary Netpbm picture, read as Netpbm defines it: the magic
// number, width, height and maximum value as decimal numbers separated by
// whitespace, "#" comments running to the end of a line allowed among them,
// then one whitespace byte before the pixels. One parser for both readers: the
// fixed-size PPM of the rankpic program (ppm.h) and pictures of any size for
// the converter (netpbm.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace rankpic {

// Room for comments; a longer header is not a picture.
inline constexpr std::size_t kMaxNetpbmHeaderBytes = 4096;

struct NetpbmHeader {
  char kind = 0;  // the digit after "P"
  long width = 0, height = 0, max_value = 0;
  std::size_t length = 0;  // the header's bytes, the whitespace before the pixels included
};

enum class NetpbmHeaderFault {
  none,
  not_netpbm,  // no "P" and one of the accepted kinds at the start
  damaged,     // no header of numbers (or more than nine digits), or the bytes end before it does
  too_long,    // no end within kMaxNetpbmHeaderBytes
};

// Parses the header at the start of `bytes`, the first bytes of a file (all
// of it, or at least its first kMaxNetpbmHeaderBytes; no more are looked at).
// `kinds` lists the digits accepted after "P", e.g. "65".
NetpbmHeaderFault parse_netpbm_header(std::span<const std::uint8_t> bytes, std::string_view kinds,
                                      NetpbmHeader& header);

}  // namespace rankpic
