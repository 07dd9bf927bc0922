#include "codec/color_transform.h"

#include <algorithm>

#include "codec/vector_clones.h"

namespace rankpic {

namespace {

// x / 3 for 0 <= x <= 2295, the largest 3Y + U + 5V, as a multiply and a
// shift that stay within 16-bit lanes when the loop is vectorised.
constexpr int kMaxDividend = 3 * 255 + 255 + 5 * 255;
constexpr int divide_by_3(int x) { return (x * 21846) >> 16; }
constexpr bool divide_by_3_is_exact() {
  for (int x = 0; x <= kMaxDividend; ++x) {
    if (divide_by_3(x) != x / 3) return false;
  }
  return true;
}
static_assert(divide_by_3_is_exact());

}  // namespace

RANKPIC_VECTOR_CLONES
void rgb_to_yuv(ImageBuffer& buffer) {
  std::uint8_t* __restrict r_plane = plane_of(buffer, 0);
  std::uint8_t* __restrict g_plane = plane_of(buffer, 1);
  std::uint8_t* __restrict b_plane = plane_of(buffer, 2);
  for (int i = 0; i < kPlaneSize; ++i) {
    const int r = r_plane[i], g = g_plane[i], b = b_plane[i];
    r_plane[i] = static_cast<std::uint8_t>((r + 2 * g + b) / 4);
    g_plane[i] = static_cast<std::uint8_t>((2 * b - r - g) / 4 + 128);
    b_plane[i] = static_cast<std::uint8_t>((2 * r - g - b) / 4 + 128);
  }
}

RANKPIC_VECTOR_CLONES
void yuv_to_rgb(ImageBuffer& buffer) {
  std::uint8_t* __restrict y_plane = plane_of(buffer, 0);
  std::uint8_t* __restrict u_plane = plane_of(buffer, 1);
  std::uint8_t* __restrict v_plane = plane_of(buffer, 2);
  for (int i = 0; i < kPlaneSize; ++i) {
    const int y = y_plane[i], u = u_plane[i], v = v_plane[i];
    // The dividends are never negative, so these divisions are plain floors.
    y_plane[i] = static_cast<std::uint8_t>(std::clamp(divide_by_3(3 * y + u + 5 * v) - 256, 0, 255));
    u_plane[i] = static_cast<std::uint8_t>(std::clamp(y - u - v + 256, 0, 255));
    v_plane[i] = static_cast<std::uint8_t>(std::clamp(divide_by_3(3 * y + 5 * u + v) - 256, 0, 255));
  }
}

}  // namespace rankpic
