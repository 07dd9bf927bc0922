#include "codec/plane_coder.h"

#include <cstdlib>

namespace rankpic {

void encode_plane(std::uint8_t* s, RankModel& model, BitStream& stream) {
  put_bits(stream, s[0], 8);  // sent as it is and kept as it is
  for (int i = 1; i < kImageWidth; ++i) encode_symbol(model, stream, quantize_residual(s[i], s[i - 1]));
  for (int i = kImageWidth; i < kPlaneSize; ++i) {
    // The choice is made on the input sample, which the decoder never sees; it
    // learns the choice from the symbol. A tie goes to the upper neighbour.
    const int left_error = std::abs(s[i] - s[i - 1]);
    const int upper_error = std::abs(s[i] - s[i - kImageWidth]);
    const int symbol = left_error < upper_error ? quantize_residual(s[i], s[i - 1])
                                                : quantize_residual(s[i], s[i - kImageWidth]) + kUpperFlag;
    encode_symbol(model, stream, symbol);
  }
}

Status decode_plane(std::uint8_t* s, RankModel& model, BitStream& stream) {
  s[0] = static_cast<std::uint8_t>(get_bits(stream, 8));
  int symbol = 0;
  for (int i = 1; i < kImageWidth; ++i) {
    if (Status status = decode_symbol(model, stream, symbol); status != Status::ok) return status;
    if (symbol & kUpperFlag) return read_past_end(stream) ? Status::stream_ends_early : Status::upper_in_first_row;
    s[i] = static_cast<std::uint8_t>(s[i - 1] + symbol);
  }
  for (int row = 1; row < kImageHeight; ++row) {
    // Past the end of the input only zero bits remain, and they decode without
    // error to the end of the picture, which the stream then fails to reach.
    // Stopping at the next row makes a cut-short or tiny input cost a row, not
    // a whole picture; any later error would have been reported as this one.
    if (read_past_end(stream)) return Status::stream_ends_early;
    const int row_end = (row + 1) * kImageWidth;
    for (int i = row * kImageWidth; i < row_end; ++i) {
      if (Status status = decode_symbol(model, stream, symbol); status != Status::ok) return status;
      s[i] = static_cast<std::uint8_t>(s[i + kPredictorOffsets[symbol >> 8]] + (symbol & 0xFF));
    }
  }
  return Status::ok;
}

}  // namespace rankpic
