// The decoder read one symbol at a time through decode_symbol, the rank
// code's exact reader: the reference that the serial stage's faster reading
// must match, symbol for symbol and error for error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/kernels/kernels.h"
#include "codec/picture_codec.h"
#include "codec/plane_decoder.h"
#include "codec/planes.h"

namespace rankpic::test_support {

// The symbols of rows [first_row, first_row + kBandRows), as read_symbols
// reads them.
inline Status reference_read_symbols(int first_row, SymbolList& model, BitReader& reader, std::uint8_t* packed) {
  int i = 0;
  if (first_row == 0) {
    packed[0] = std::uint8_t(get_bits(reader, 8));
    i = 1;
  } else if (read_past_end(reader)) {
    return Status::stream_ends_early;
  }
  for (int symbol = 0; i < kBandSamples; ++i) {
    if (Status status = decode_symbol(model, reader, symbol); status != Status::ok) return status;
    if (first_row == 0 && i < kPictureWidth && (symbol & kUpperFlag)) {
      return stream_error(reader, Status::upper_in_first_row);
    }
    packed[i] = std::uint8_t(symbol >> 3);
  }
  return Status::ok;
}

// A whole stream into RGB planes, as decode_picture decodes it, with the plain
// kernels.
inline Status reference_expand(std::span<const std::uint8_t> bytes, Planes& picture) {
  static constexpr std::uint8_t kNoBytes[1] = {};
  BitReader reader = bit_reader(bytes.empty() ? kNoBytes : bytes.data(), std::min(bytes.size(), kMaxStreamBytes));
  SymbolList model;
  std::vector<std::uint8_t> packed(kPackedBandBytes);
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kPictureHeight; row += kBandRows) {
      if (Status status = reference_read_symbols(row, model, reader, packed.data()); status != Status::ok) {
        return status;
      }
      for (int k = 0; k < kBandRows; ++k) {
        std::uint8_t* const s = plane_of(picture, p) + (row + k) * kPictureWidth;
        if (row + k == 0) {
          s[0] = packed[0];
          for (int i = 1; i < kPictureWidth; ++i) s[i] = std::uint8_t(s[i - 1] + (packed[std::size_t(i)] << 3));
        } else {
          kernels::plain::rebuild_row(s, s - kPictureWidth, packed.data() + k * kPictureWidth);
        }
      }
    }
  }
  if (read_past_end(reader)) return Status::stream_ends_early;
  for (int row = 0; row < kPictureHeight; ++row) {
    std::uint8_t* const pixels = picture.data() + row * kPictureWidth;
    kernels::plain::inverse_row(pixels, pixels + kPlaneSize, pixels + 2 * kPlaneSize, PixelOrder::planar, kPlaneSize,
                                pixels);
  }
  return Status::ok;
}

}  // namespace rankpic::test_support
