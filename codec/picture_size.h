// The picture's fixed size (docs/FORMAT.md, section 1).
#pragma once

#include <cstddef>

namespace rankpic {

inline constexpr int kPictureWidth = 640;
inline constexpr int kPictureHeight = 400;
inline constexpr std::size_t kPictureBytes = std::size_t{3} * kPictureWidth * kPictureHeight;  // as RGB

}  // namespace rankpic
