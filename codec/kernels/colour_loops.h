// The colour transform between the caller's pixels and Y, U, V (docs/FORMAT.md,
// section 3) as plain loops, one instantiation for each plane, pixel size and
// channel order, so that nothing is decided inside a loop and a compiler can
// vectorise each for the instruction set its file is built for: the plain
// build as it is, the AVX2 build with byte shuffles.
//
// Division truncates toward zero: -1 / 4 is 0 here, not -1, so (0, 1, 0) gives
// U = V = 128 and comes back black. The inverse clamps each result to 0..255.
//
// Everything here has internal linkage: each build's file gets code of its own,
// never another build's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/picture_size.h"
#include "codec/pixel_layout.h"

namespace rankpic::kernels {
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

inline int clamp_to_byte(int x) { return x < 0 ? 0 : x > 255 ? 255 : x; }

// Where red, green and blue lie in a pixel of `kStep` bytes (1: planar, the
// channels `plane_bytes` apart).
template <std::size_t kStep, bool kBlueFirst>
struct ChannelOffsets {
  static std::size_t red(std::size_t) { return kStep == 1 ? 0 : kBlueFirst ? 2 : 0; }
  static std::size_t green(std::size_t plane_bytes) { return kStep == 1 ? plane_bytes : 1; }
  static std::size_t blue(std::size_t plane_bytes) { return kStep == 1 ? 2 * plane_bytes : kBlueFirst ? 0 : 2; }
};

template <int kPlane, std::size_t kStep, bool kBlueFirst>
void forward_loop(const std::uint8_t* pixels, std::size_t plane_bytes, std::uint8_t* __restrict out) {
  using At = ChannelOffsets<kStep, kBlueFirst>;
  const std::uint8_t* __restrict r = pixels + At::red(plane_bytes);
  const std::uint8_t* __restrict g = pixels + At::green(plane_bytes);
  const std::uint8_t* __restrict b = pixels + At::blue(plane_bytes);
  for (std::size_t i = 0; i < kPictureWidth; ++i) {
    const int red = r[kStep * i], green = g[kStep * i], blue = b[kStep * i];
    if constexpr (kPlane == 0) {
      out[i] = std::uint8_t((red + 2 * green + blue) / 4);
    } else if constexpr (kPlane == 1) {
      out[i] = std::uint8_t((2 * blue - red - green) / 4 + 128);
    } else {
      out[i] = std::uint8_t((2 * red - green - blue) / 4 + 128);
    }
  }
}

template <int kPlane>
void forward_plane_loop(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, std::uint8_t* out) {
  switch (order) {
    case PixelOrder::rgb:
      return forward_loop<kPlane, 3, false>(pixels, plane_bytes, out);
    case PixelOrder::bgr:
      return forward_loop<kPlane, 3, true>(pixels, plane_bytes, out);
    case PixelOrder::rgba:
      return forward_loop<kPlane, 4, false>(pixels, plane_bytes, out);
    case PixelOrder::bgra:
      return forward_loop<kPlane, 4, true>(pixels, plane_bytes, out);
    case PixelOrder::planar:
      return forward_loop<kPlane, 1, false>(pixels, plane_bytes, out);
  }
}

inline void forward_row_loops(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, int plane,
                              std::uint8_t* out) {
  if (plane == 0) return forward_plane_loop<0>(pixels, order, plane_bytes, out);
  if (plane == 1) return forward_plane_loop<1>(pixels, order, plane_bytes, out);
  forward_plane_loop<2>(pixels, order, plane_bytes, out);
}

// The dividends are never negative, so these divisions are plain floors. The
// inputs never lie in the output.
template <std::size_t kStep, bool kBlueFirst>
void inverse_loop(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u, const std::uint8_t* __restrict v,
                  std::size_t plane_bytes, std::uint8_t* pixels) {
  using At = ChannelOffsets<kStep, kBlueFirst>;
  std::uint8_t* __restrict const r = pixels + At::red(plane_bytes);
  std::uint8_t* __restrict const g = pixels + At::green(plane_bytes);
  std::uint8_t* __restrict const b = pixels + At::blue(plane_bytes);
  std::uint8_t* __restrict const fourth = pixels + 3;  // written only with four bytes a pixel
  for (std::size_t i = 0; i < kPictureWidth; ++i) {
    const int luma = y[i], blue_chroma = u[i], red_chroma = v[i];
    const std::uint8_t red = std::uint8_t(clamp_to_byte(divide_by_3(3 * luma + blue_chroma + 5 * red_chroma) - 256));
    const std::uint8_t green = std::uint8_t(clamp_to_byte(luma - blue_chroma - red_chroma + 256));
    const std::uint8_t blue = std::uint8_t(clamp_to_byte(divide_by_3(3 * luma + 5 * blue_chroma + red_chroma) - 256));
    r[kStep * i] = red;
    g[kStep * i] = green;
    b[kStep * i] = blue;
    if constexpr (kStep == 4) fourth[4 * i] = 255;
  }
}

inline void inverse_row_loops(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PixelOrder order,
                              std::size_t plane_bytes, std::uint8_t* pixels) {
  switch (order) {
    case PixelOrder::rgb:
      return inverse_loop<3, false>(y, u, v, plane_bytes, pixels);
    case PixelOrder::bgr:
      return inverse_loop<3, true>(y, u, v, plane_bytes, pixels);
    case PixelOrder::rgba:
      return inverse_loop<4, false>(y, u, v, plane_bytes, pixels);
    case PixelOrder::bgra:
      return inverse_loop<4, true>(y, u, v, plane_bytes, pixels);
    case PixelOrder::planar:
      return inverse_loop<1, false>(y, u, v, plane_bytes, pixels);
  }
}

}  // namespace
}  // namespace rankpic::kernels
