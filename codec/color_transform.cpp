/*
 * Converts between RGB and Y, U, V one pixel at a time over a range of rows, either in place on
 * the planes or between the planes and interleaved RGB. Each loop starts at sample first_row *
 * 640, runs over rows * 640 samples and passes every pixel through forward or inverse.
 */
#include "codec/color_transform.h"

#include <algorithm>
#include <cstddef>

#include "codec/vector_clones.h"

namespace rankpic {

namespace {

// x / 3 for 0 <= x <= 2295, the largest 3Y + U + 5V, as a multiply and a
// shift that stay within 16-bit lanes when the loop is vectorised.
constexpr int kMaxDividend = 3 * 255 + 255 + 5 * 255;
// 21846 is 65536 / 3 rounded up; for example 2295 * 21846 = 50136570, and shifting that right by
// 16 gives 765, which is 2295 / 3.
constexpr int divide_by_3(int x) { return (x * 21846) >> 16; }
constexpr bool divide_by_3_is_exact() {
  for (int x = 0; x <= kMaxDividend; ++x) {
    if (divide_by_3(x) != x / 3) return false;
  }
  return true;
}
// Checks every dividend from 0 to kMaxDividend at compile time, so a change to the constant or to
// the range that breaks exactness stops the build.
static_assert(divide_by_3_is_exact());

struct Yuv {
  std::uint8_t y, u, v;
};
struct Rgb {
  std::uint8_t r, g, b;
};

// For pure red (255, 0, 0): Y = 255 / 4 = 63, U = -255 / 4 + 128 = -63 + 128 = 65, and V = 510 / 4
// + 128 = 255. U and V always stay within 1..255.
inline Yuv forward(int r, int g, int b) {
  return {static_cast<std::uint8_t>((r + 2 * g + b) / 4), static_cast<std::uint8_t>((2 * b - r - g) / 4 + 128),
          static_cast<std::uint8_t>((2 * r - g - b) / 4 + 128)};
}

// The dividends are never negative, so these divisions are plain floors.
inline Rgb inverse(int y, int u, int v) {
  // The 128 offsets in U and V add 768 to each dividend, which is 256 after dividing, and the -
  // 256 and + 256 take that back out. For example (63, 65, 255) gives red 1529 / 3 - 256 = 253,
  // green -1 clamped to 0, and blue 0.
  return {static_cast<std::uint8_t>(std::clamp(divide_by_3(3 * y + u + 5 * v) - 256, 0, 255)),
          static_cast<std::uint8_t>(std::clamp(y - u - v + 256, 0, 255)),
          static_cast<std::uint8_t>(std::clamp(divide_by_3(3 * y + 5 * u + v) - 256, 0, 255))};
}

}  // namespace

RANKPIC_VECTOR_CLONES
void rgb_to_yuv_rows(ImageBuffer& buffer, int first_row, int rows) {
  const std::size_t first = std::size_t(first_row) * kImageWidth, count = std::size_t(rows) * kImageWidth;
  std::uint8_t* __restrict r_plane = plane_of(buffer, 0) + first;
  std::uint8_t* __restrict g_plane = plane_of(buffer, 1) + first;
  std::uint8_t* __restrict b_plane = plane_of(buffer, 2) + first;
  for (std::size_t i = 0; i < count; ++i) {
    const Yuv yuv = forward(r_plane[i], g_plane[i], b_plane[i]);
    // All three inputs of a pixel are read before its slots are written, so no value is
    // overwritten before use. Plane 0 ends up holding Y, plane 1 U and plane 2 V.
    r_plane[i] = yuv.y;
    g_plane[i] = yuv.u;
    b_plane[i] = yuv.v;
  }
}

RANKPIC_VECTOR_CLONES
void yuv_to_rgb_rows(ImageBuffer& buffer, int first_row, int rows) {
  const std::size_t first = std::size_t(first_row) * kImageWidth, count = std::size_t(rows) * kImageWidth;
  std::uint8_t* __restrict y_plane = plane_of(buffer, 0) + first;
  std::uint8_t* __restrict u_plane = plane_of(buffer, 1) + first;
  std::uint8_t* __restrict v_plane = plane_of(buffer, 2) + first;
  for (std::size_t i = 0; i < count; ++i) {
    const Rgb rgb = inverse(y_plane[i], u_plane[i], v_plane[i]);
    y_plane[i] = rgb.r;
    u_plane[i] = rgb.g;
    v_plane[i] = rgb.b;
  }
}

RANKPIC_VECTOR_CLONES
void yuv_from_interleaved_rows(const std::uint8_t* rgb, ImageBuffer& buffer, int first_row, int rows) {
  const std::size_t first = std::size_t(first_row) * kImageWidth, count = std::size_t(rows) * kImageWidth;
  // The interleaved input has three bytes a pixel, so its start is at 3 * first.
  const std::uint8_t* __restrict in = rgb + 3 * first;
  std::uint8_t* __restrict y_plane = plane_of(buffer, 0) + first;
  std::uint8_t* __restrict u_plane = plane_of(buffer, 1) + first;
  std::uint8_t* __restrict v_plane = plane_of(buffer, 2) + first;
  for (std::size_t i = 0; i < count; ++i) {
    const Yuv yuv = forward(in[3 * i], in[3 * i + 1], in[3 * i + 2]);
    y_plane[i] = yuv.y;
    u_plane[i] = yuv.u;
    v_plane[i] = yuv.v;
  }
}

RANKPIC_VECTOR_CLONES
void interleaved_from_yuv_rows(const ImageBuffer& buffer, std::uint8_t* rgb, int first_row, int rows) {
  const std::size_t first = std::size_t(first_row) * kImageWidth, count = std::size_t(rows) * kImageWidth;
  std::uint8_t* __restrict out = rgb + 3 * first;
  const std::uint8_t* __restrict y_plane = plane_of(buffer, 0) + first;
  const std::uint8_t* __restrict u_plane = plane_of(buffer, 1) + first;
  const std::uint8_t* __restrict v_plane = plane_of(buffer, 2) + first;
  for (std::size_t i = 0; i < count; ++i) {
    const Rgb pixel = inverse(y_plane[i], u_plane[i], v_plane[i]);
    out[3 * i] = pixel.r;
    out[3 * i + 1] = pixel.g;
    out[3 * i + 2] = pixel.b;
  }
}

void rgb_to_yuv(ImageBuffer& buffer) { rgb_to_yuv_rows(buffer, 0, kImageHeight); }
void yuv_to_rgb(ImageBuffer& buffer) { yuv_to_rgb_rows(buffer, 0, kImageHeight); }

}  // namespace rankpic
