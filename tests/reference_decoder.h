// The decoder read one symbol at a time through decode_symbol, the rank
// code's exact reader: the reference that the serial stage's faster reading
// must match, symbol for symbol and error for error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/color_transform.h"
#include "codec/plane_decoder.h"
#include "rankpic/rankpic.h"

namespace rankpic::test_support {

// The symbols of rows [first_row, first_row + kBandRows), as read_symbols
// reads them.
inline Status reference_read_symbols(int first_row, RankModel& model, BitReader& reader, std::uint8_t* packed) {
  int i = 0;
  if (first_row == 0) {
    packed[0] = std::uint8_t(get_bits(reader, 8));
    i = 1;
  } else if (read_past_end(reader)) {
    return Status::stream_ends_early;
  }
  for (int symbol = 0; i < kBandSamples; ++i) {
    if (Status status = decode_symbol(model, reader, symbol); status != Status::ok) return status;
    if (first_row == 0 && i < kImageWidth && (symbol & kUpperFlag)) {
      return read_past_end(reader) ? Status::stream_ends_early : Status::upper_in_first_row;
    }
    packed[i] = std::uint8_t(symbol >> 3);
  }
  return Status::ok;
}

// A whole stream into RGB planes, as expand_image decodes it.
inline Status reference_expand(std::span<const std::uint8_t> bytes, ImageBuffer& picture) {
  static constexpr std::uint8_t kNoBytes[1] = {};
  BitReader reader = bit_reader(bytes.empty() ? kNoBytes : bytes.data(),
                                std::min<std::size_t>(bytes.size(), RANKPIC_MAX_STREAM_BYTES));
  RankModel model;
  std::vector<std::uint8_t> packed(kPackedBandBytes);
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kImageHeight; row += kBandRows) {
      if (Status status = reference_read_symbols(row, model, reader, packed.data()); status != Status::ok) {
        return status;
      }
      rebuild_rows(plane_of(picture, p), row, packed.data(), Kernels::scalar);
    }
  }
  if (read_past_end(reader)) return Status::stream_ends_early;
  yuv_to_rgb(picture);
  return Status::ok;
}

}  // namespace rankpic::test_support
