#include "codec/color_transform.h"

#include <algorithm>

namespace rankpic {

void rgb_to_yuv(ImageBuffer& buffer) {
  std::uint8_t* r_plane = plane_of(buffer, 0);
  std::uint8_t* g_plane = plane_of(buffer, 1);
  std::uint8_t* b_plane = plane_of(buffer, 2);
  for (int i = 0; i < kPlaneSize; ++i) {
    const int r = r_plane[i], g = g_plane[i], b = b_plane[i];
    r_plane[i] = static_cast<std::uint8_t>((r + 2 * g + b) / 4);
    g_plane[i] = static_cast<std::uint8_t>((2 * b - r - g) / 4 + 128);
    b_plane[i] = static_cast<std::uint8_t>((2 * r - g - b) / 4 + 128);
  }
}

void yuv_to_rgb(ImageBuffer& buffer) {
  std::uint8_t* y_plane = plane_of(buffer, 0);
  std::uint8_t* u_plane = plane_of(buffer, 1);
  std::uint8_t* v_plane = plane_of(buffer, 2);
  for (int i = 0; i < kPlaneSize; ++i) {
    const int y = y_plane[i], u = u_plane[i], v = v_plane[i];
    // The dividends are never negative, so these divisions are plain floors.
    y_plane[i] = static_cast<std::uint8_t>(std::clamp((3 * y + u + 5 * v) / 3 - 256, 0, 255));
    u_plane[i] = static_cast<std::uint8_t>(std::clamp(y - u - v + 256, 0, 255));
    v_plane[i] = static_cast<std::uint8_t>(std::clamp((3 * y + 5 * u + v) / 3 - 256, 0, 255));
  }
}

}  // namespace rankpic
