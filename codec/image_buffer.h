// The picture in memory: three planes of one fixed size, one after another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rankpic {

inline constexpr int kImageWidth = 640;
inline constexpr int kImageHeight = 400;
inline constexpr int kPlaneSize = 256000;
inline constexpr int kPlaneCount = 3;
inline constexpr std::size_t kImageBytes = std::size_t{kPlaneCount} * kPlaneSize;

static_assert(kPlaneSize == kImageWidth * kImageHeight);

// Plane p starts at byte p * kPlaneSize; sample i of a plane is row i / 640,
// column i % 640. The planes hold red, green and blue outside the codec and
// Y, U and V between the forward and the inverse colour transform.
using ImageBuffer = std::array<std::uint8_t, kImageBytes>;

inline std::uint8_t* plane_of(ImageBuffer& buffer, int p) { return buffer.data() + std::size_t(p) * kPlaneSize; }
inline const std::uint8_t* plane_of(const ImageBuffer& buffer, int p) {
  return buffer.data() + std::size_t(p) * kPlaneSize;
}

}  // namespace rankpic
