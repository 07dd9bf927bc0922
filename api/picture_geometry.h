// Where a picture's bytes lie in the caller's memory, for a layout and a
// stride, and whether another buffer shares any of them. Addresses are plain
// integers: the buffers compared need not be parts of one object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "rankpic/rankpic.h"

namespace rankpic {

// `size` bytes from `start`; an empty range shares nothing.
struct ByteRange {
  std::uintptr_t start = 0;
  std::size_t size = 0;

  bool overlaps(ByteRange other) const {
    if (size == 0 || other.size == 0) return false;
    return start < other.start ? other.start - start < size : start - other.start < other.size;
  }
};

// A picture as rows of `row_bytes` every `stride` bytes: 400 rows of pixels,
// or for planar 1,200 rows of samples, the three planes' rows one after another
// at the same stride. Only the rows' bytes are the picture's; the padding
// between them is the caller's.
struct PictureGeometry {
  std::size_t row_bytes = 0;
  std::size_t rows = 0;
  std::size_t stride = 0;

  // From the picture's first byte to its last.
  std::size_t extent() const { return stride * (rows - 1) + row_bytes; }

  // Whether `range` shares a byte with the picture's rows at `base`.
  bool overlaps(std::uintptr_t base, ByteRange range) const {
    if (range.size == 0) return false;
    if (range.start < base) return base - range.start < range.size;
    const std::uintptr_t offset = range.start - base;
    if (offset >= extent()) return false;
    const std::size_t row = offset / stride;
    if (offset - row * stride < row_bytes) return true;
    // In the padding after `row`: a row follows, since the picture ends with a row.
    return range.size > (row + 1) * stride - offset;
  }
};

// The geometry of `layout` (a value of rankpic_layout, as C may pass any) with
// `stride` (0: rows with no padding). False for an unknown layout, a stride
// shorter than a row, or one so long the picture would span more bytes than
// a size_t counts.
inline bool geometry_of(int layout, std::size_t stride, PictureGeometry& geometry) {
  std::size_t bytes_per_pixel = 0, rows = RANKPIC_HEIGHT;
  switch (layout) {
    case RANKPIC_LAYOUT_RGB:
    case RANKPIC_LAYOUT_BGR:
      bytes_per_pixel = 3;
      break;
    case RANKPIC_LAYOUT_RGBA:
    case RANKPIC_LAYOUT_BGRA:
      bytes_per_pixel = 4;
      break;
    case RANKPIC_LAYOUT_PLANAR:
      bytes_per_pixel = 1;
      rows = 3 * RANKPIC_HEIGHT;
      break;
    default:
      return false;
  }
  const std::size_t row_bytes = bytes_per_pixel * RANKPIC_WIDTH;
  if (stride == 0) stride = row_bytes;
  if (stride < row_bytes || stride > (std::numeric_limits<std::size_t>::max() - row_bytes) / (rows - 1)) return false;
  geometry = PictureGeometry{row_bytes, rows, stride};
  return true;
}

}  // namespace rankpic
