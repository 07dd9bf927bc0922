// The colour transform between the caller's pixels and Y, U, V (docs/FORMAT.md,
// section 3), a pixel at a time.
//
// Division truncates toward zero: -1 / 4 is 0 here, not -1, so (0, 1, 0) gives
// U = V = 128 and comes back black. The inverse clamps each result to 0..255.
#include <algorithm>

#include "codec/kernels/channels.h"
#include "codec/kernels/kernels.h"
#include "codec/picture_size.h"

namespace rankpic::kernels::plain {

namespace {

// x / 3 for 0 <= x <= 2295, the largest 3Y + U + 5V, as a multiply and a
// shift, as the vector builds divide.
constexpr int kMaxDividend = 3 * 255 + 255 + 5 * 255;
constexpr int divide_by_3(int x) { return (x * 21846) >> 16; }
constexpr bool divide_by_3_is_exact() {
  for (int x = 0; x <= kMaxDividend; ++x) {
    if (divide_by_3(x) != x / 3) return false;
  }
  return true;
}
static_assert(divide_by_3_is_exact());

template <std::size_t kStep>
void forward(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, int plane, std::uint8_t* out) {
  for (std::size_t i = 0, p = 0; i < kImageWidth; ++i, p += kStep) {
    if (plane == 0) {
      out[i] = std::uint8_t((r[p] + 2 * g[p] + b[p]) / 4);
    } else if (plane == 1) {
      out[i] = std::uint8_t((2 * b[p] - r[p] - g[p]) / 4 + 128);
    } else {
      out[i] = std::uint8_t((2 * r[p] - g[p] - b[p]) / 4 + 128);
    }
  }
}

// The dividends are never negative, so these divisions are plain floors.
template <std::size_t kStep>
void inverse(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* r, std::uint8_t* g,
             std::uint8_t* b) {
  for (std::size_t i = 0, p = 0; i < kImageWidth; ++i, p += kStep) {
    const int luma = y[i], blue_chroma = u[i], red_chroma = v[i];
    r[p] = std::uint8_t(std::clamp(divide_by_3(3 * luma + blue_chroma + 5 * red_chroma) - 256, 0, 255));
    g[p] = std::uint8_t(std::clamp(luma - blue_chroma - red_chroma + 256, 0, 255));
    b[p] = std::uint8_t(std::clamp(divide_by_3(3 * luma + 5 * blue_chroma + red_chroma) - 256, 0, 255));
  }
}

}  // namespace

void forward_row(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, int plane, std::uint8_t* out) {
  const Channels c = channels_of(order, plane_bytes);
  switch (c.step) {
    case 3:
      forward<3>(pixels + c.r, pixels + c.g, pixels + c.b, plane, out);
      break;
    case 4:
      forward<4>(pixels + c.r, pixels + c.g, pixels + c.b, plane, out);
      break;
    default:
      forward<1>(pixels + c.r, pixels + c.g, pixels + c.b, plane, out);
  }
}

void inverse_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PixelOrder order,
                 std::size_t plane_bytes, std::uint8_t* pixels) {
  const Channels c = channels_of(order, plane_bytes);
  switch (c.step) {
    case 3:
      inverse<3>(y, u, v, pixels + c.r, pixels + c.g, pixels + c.b);
      break;
    case 4:
      inverse<4>(y, u, v, pixels + c.r, pixels + c.g, pixels + c.b);
      for (std::size_t i = 0; i < kImageWidth; ++i) pixels[4 * i + 3] = 255;  // the fourth byte
      break;
    default:
      inverse<1>(y, u, v, pixels + c.r, pixels + c.g, pixels + c.b);
  }
}

}  // namespace rankpic::kernels::plain
