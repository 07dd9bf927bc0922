// The encoder's data-parallel stage, sample by sample (docs/FORMAT.md,
// section 11). Every residual is a multiple of 8, so every rebuilt sample of a
// plane is congruent modulo 8 to the plane's first sample, and the truncated
// residual rebuilds the grid value just at or below the input sample whichever
// neighbour predicts it (the step above where that would wrap past 0). So the
// rebuilt sample depends on the input sample alone, and the choice and the
// residual on it and its rebuilt neighbours.
#include <cstdlib>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::plain {

namespace {

// The grid value at or below `sample` on the grid of `first`, or the one above
// where there is none below: the rebuilt sample, whichever neighbour predicts.
inline int rebuilt_sample(int sample, int first) {
  const int below = sample - ((sample - first) & 7);
  return below < 0 ? below + 8 : below;
}

}  // namespace

// The choice is made on the input sample, which the decoder never sees; it
// learns the choice from the symbol. A tie goes to the upper neighbour. The
// left neighbour is carried in a register: read back from the row, it would
// wait for the store just made, sample after sample.
void find_row(std::uint8_t* row, const std::uint8_t* above, int first, std::uint8_t* packed) {
  int left = above[kPictureWidth - 1];
  for (int i = 0; i < kPictureWidth; ++i) {
    const int sample = row[i], upper = above[i];
    const int rebuilt = rebuilt_sample(sample, first);
    const int from_upper = int(std::abs(sample - left) >= std::abs(sample - upper));
    // The neighbour picked with a mask: a branch on the choice would follow no pattern.
    const int predictor = left ^ ((left ^ upper) & -from_upper);
    packed[i] = std::uint8_t((((rebuilt - predictor) & kResidualMask) >> 3) | (from_upper * kPackedUpperFlag));
    row[i] = std::uint8_t(rebuilt);
    left = rebuilt;
  }
}

}  // namespace rankpic::kernels::plain
