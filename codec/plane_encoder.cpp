#include "codec/plane_encoder.h"

namespace rankpic {

namespace {

// Row 0 predicts from the left only; sample 0 is sent as it is. The rebuilt
// sample is the grid value at or below the input sample, or the one above
// where there is none below (kernels::plain::find_row explains why).
void find_first_row(std::uint8_t* s, std::uint8_t* packed) {
  const int first = s[0];
  packed[0] = s[0];
  int left = first;
  for (int i = 1; i < kPictureWidth; ++i) {
    int rebuilt = s[i] - ((s[i] - first) & 7);
    if (rebuilt < 0) rebuilt += 8;
    packed[i] = std::uint8_t(((rebuilt - left) & kResidualMask) >> 3);
    s[i] = std::uint8_t(rebuilt);
    left = rebuilt;
  }
}

}  // namespace

void find_symbols(std::uint8_t* band, int first_row, int first, std::uint8_t* packed) {
  int k = 0;
  if (first_row == 0) {
    find_first_row(band, packed);
    k = 1;
  }
  const auto find_row = kernels::row_kernels().find_row;
  for (; k < kBandRows; ++k) {
    std::uint8_t* const row = band + k * kPictureWidth;
    find_row(row, row - kPictureWidth, first, packed + k * kPictureWidth);
  }
}

}  // namespace rankpic
