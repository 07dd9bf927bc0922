/*
 * Copies interleaved RGB pixels into the three planes and back, for a span of pixels placed from
 * pixel first on.
 */
#include "codec/interleave.h"

#include "codec/vector_clones.h"

namespace rankpic {

RANKPIC_VECTOR_CLONES
void planes_from_rgb(std::span<const std::uint8_t> rgb, ImageBuffer& buffer, std::size_t first) {
  // The pixel count comes from the span's length, and one or two trailing bytes that do not fill a
  // pixel are ignored; for example, 1921 bytes give 640 pixels.
  const std::size_t pixels = rgb.size() / 3;
  const std::uint8_t* __restrict in = rgb.data();
  std::uint8_t* __restrict r = plane_of(buffer, 0) + first;
  std::uint8_t* __restrict g = plane_of(buffer, 1) + first;
  std::uint8_t* __restrict b = plane_of(buffer, 2) + first;
  for (std::size_t i = 0; i < pixels; ++i) {
    r[i] = in[3 * i];
    g[i] = in[3 * i + 1];
    b[i] = in[3 * i + 2];
  }
}

RANKPIC_VECTOR_CLONES
void rgb_from_planes(const ImageBuffer& buffer, std::span<std::uint8_t> rgb, std::size_t first) {
  const std::size_t pixels = rgb.size() / 3;
  std::uint8_t* __restrict out = rgb.data();
  const std::uint8_t* __restrict r = plane_of(buffer, 0) + first;
  const std::uint8_t* __restrict g = plane_of(buffer, 1) + first;
  const std::uint8_t* __restrict b = plane_of(buffer, 2) + first;
  for (std::size_t i = 0; i < pixels; ++i) {
    out[3 * i] = r[i];
    out[3 * i + 1] = g[i];
    out[3 * i + 2] = b[i];
  }
}

}  // namespace rankpic
