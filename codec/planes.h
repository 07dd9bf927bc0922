// The picture as three planes of one byte a sample, one after another, as the
// quality encoder and the tests hold it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rankpic {

inline constexpr int kPlaneSize = 256000;  // samples a plane: 640 x 400
inline constexpr int kPlaneCount = 3;

// Plane p starts at byte p * kPlaneSize; sample i of a plane is row i / 640,
// column i % 640 (docs/FORMAT.md, section 4). The planes hold red, green and
// blue, or Y, U and V after the forward colour transform.
using Planes = std::array<std::uint8_t, std::size_t{kPlaneCount} * kPlaneSize>;

inline std::uint8_t* plane_of(Planes& buffer, int p) { return buffer.data() + std::size_t(p) * kPlaneSize; }
inline const std::uint8_t* plane_of(const Planes& buffer, int p) { return buffer.data() + std::size_t(p) * kPlaneSize; }

}  // namespace rankpic
