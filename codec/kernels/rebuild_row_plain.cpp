// The decoder's data-parallel stage, sample by sample (docs/FORMAT.md,
// section 8).
#include "codec/bands.h"
#include "codec/kernels/kernels.h"

namespace rankpic::kernels::plain {

// The neighbour is picked with a mask, not a branch, as in the encoder.
void rebuild_row(std::uint8_t* row, const std::uint8_t* above, const std::uint8_t* packed) {
  int left = above[kPictureWidth - 1];
  for (int i = 0; i < kPictureWidth; ++i) {
    const int from_upper = -int((packed[i] & kPackedUpperFlag) != 0);
    const int residual = (packed[i] << 3) & kResidualMask;
    left = ((left ^ ((left ^ above[i]) & from_upper)) + residual) & 0xFF;
    row[i] = std::uint8_t(left);
  }
}

}  // namespace rankpic::kernels::plain
