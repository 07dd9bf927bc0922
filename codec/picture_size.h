// The picture's fixed size (docs/FORMAT.md, section 1).
#pragma once

#include <cstddef>

namespace rankpic {

inline constexpr int kImageWidth = 640;
inline constexpr int kImageHeight = 400;
inline constexpr std::size_t kImageBytes = std::size_t{3} * kImageWidth * kImageHeight;  // as RGB

}  // namespace rankpic
