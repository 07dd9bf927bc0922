#include "codec/plane_coder.h"

#include <cstdlib>

namespace rankpic {

namespace {

// b if `second` is 1, a if it is 0, computed without a branch: which
// neighbour predicts is close to a coin toss, and a mispredicted branch costs
// more than a whole symbol does.
template <typename T>
inline T pick(int second, T a, T b) {
  return T(a ^ ((a ^ b) & -second));
}

}  // namespace

void encode_plane(std::uint8_t* s, RankModel& shared_model, BitWriter& shared_stream) {
  // Local copies, for the reason given in decode_plane.
  BitWriter stream = shared_stream;
  RankModel model = shared_model;

  put_bits(stream, s[0], 8);  // sent as it is and kept as it is
  std::uint8_t left = s[0];   // the last sample rebuilt, kept out of memory
  for (int i = 1; i < kImageWidth; ++i) {
    encode_symbol(model, stream, quantize_residual(s[i], left));
    left = s[i];
  }
  for (int i = kImageWidth; i < kPlaneSize; ++i) {
    // The choice is made on the input sample, which the decoder never sees; it
    // learns the choice from the symbol. A tie goes to the upper neighbour.
    const int sample = s[i], upper = s[i - kImageWidth];
    // |sample - left| >= |sample - upper| compared as squares: their difference
    // factors into (upper - left) (2 sample - left - upper), so its sign is
    // that of a product and needs no absolute values.
    const int from_upper = int((upper - left) * (2 * sample - left - upper) >= 0);
    const int symbol = quantize_residual(s[i], std::uint8_t(pick(from_upper, int(left), upper))) + (from_upper << 8);
    encode_symbol(model, stream, symbol);
    left = s[i];
  }
  shared_stream = stream;
  shared_model = model;
}

Status decode_plane(std::uint8_t* s, RankModel& shared_model, BitReader& shared_stream) {
  // Local copies whose addresses never escape: the sample stores below are
  // byte stores, which could alias anything reachable, so the bit buffer and
  // the model would otherwise go back to memory after every sample.
  BitReader stream = shared_stream;
  RankModel model = shared_model;
  const auto finish = [&](Status status) {
    shared_stream = stream;
    shared_model = model;
    return status;
  };

  int left = int(get_bits(stream, 8));  // the last sample rebuilt, kept out of memory
  s[0] = std::uint8_t(left);
  int symbol = 0;
  for (int i = 1; i < kImageWidth; ++i) {
    if (Status status = decode_symbol(model, stream, symbol); status != Status::ok) return finish(status);
    if (symbol & kUpperFlag) {
      return finish(read_past_end(stream) ? Status::stream_ends_early : Status::upper_in_first_row);
    }
    left = (left + symbol) & 0xFF;
    s[i] = std::uint8_t(left);
  }
  const auto rebuild = [&](int i, int symbol) {
    left = (pick(symbol >> 8, left, int(s[i - kImageWidth])) + symbol) & 0xFF;
    s[i] = std::uint8_t(left);
  };
  for (int row = 1; row < kImageHeight; ++row) {
    // Past the end of the input only zero bits remain, and they decode without
    // error to the end of the picture, which the stream then fails to reach.
    // Stopping at the next row makes a cut-short or tiny input cost a row, not
    // a whole picture; any later error would have been reported as this one.
    if (read_past_end(stream)) return finish(Status::stream_ends_early);
    const int row_end = (row + 1) * kImageWidth;
    for (int i = row * kImageWidth; i < row_end;) {
      // Two symbols at once where the next bits hold two short codes of listed
      // ranks, as they mostly do; anything else goes through decode_symbol.
      if (stream.ready_count < kLongestRankCodeBits) refill_bits(stream);
      const RankPair pair = kRankPairs[stream.ready >> (64 - kPairIndexBits)];
      if (pair.larger < model.known_symbols && i + 1 < row_end) [[likely]] {
        skip_bits(stream, pair.bits);
        rebuild(i, model_take(model, pair.first));
        rebuild(i + 1, model_take(model, pair.second));
        i += 2;
      } else {
        if (Status status = decode_symbol(model, stream, symbol); status != Status::ok) [[unlikely]] {
          return finish(status);
        }
        rebuild(i, symbol);
        i += 1;
      }
    }
  }
  return finish(Status::ok);
}

}  // namespace rankpic
