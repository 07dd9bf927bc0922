#include "picture_files/orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace rankpic {

namespace {

struct TiffReader {
  std::span<const std::uint8_t> bytes;
  bool big_endian;

  bool has(std::size_t offset, std::size_t count) const {
    return offset <= bytes.size() && count <= bytes.size() - offset;
  }
  std::uint32_t u16(std::size_t offset) const {
    const std::uint32_t a = bytes[offset], b = bytes[offset + 1];
    return big_endian ? a << 8 | b : b << 8 | a;
  }
  std::uint32_t u32(std::size_t offset) const {
    return big_endian ? u16(offset) << 16 | u16(offset + 2) : u16(offset + 2) << 16 | u16(offset);
  }
};

}  // namespace

int exif_orientation(std::span<const std::uint8_t> segment) {
  constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  if (segment.size() < sizeof kExif || std::memcmp(segment.data(), kExif, sizeof kExif) != 0) return 1;
  TiffReader tiff{segment.subspan(sizeof kExif), false};
  if (!tiff.has(0, 8)) return 1;
  if (tiff.bytes[0] == 'M' && tiff.bytes[1] == 'M') {
    tiff.big_endian = true;
  } else if (tiff.bytes[0] != 'I' || tiff.bytes[1] != 'I') {
    return 1;
  }
  if (tiff.u16(2) != 42) return 1;
  const std::size_t directory = tiff.u32(4);
  if (!tiff.has(directory, 2)) return 1;
  const std::size_t entries = tiff.u16(directory);
  constexpr std::uint32_t kOrientationTag = 0x0112, kShort = 3;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + 12 * i;
    if (!tiff.has(entry, 12)) return 1;
    if (tiff.u16(entry) != kOrientationTag) continue;
    if (tiff.u16(entry + 2) != kShort || tiff.u32(entry + 4) < 1) return 1;
    const std::uint32_t value = tiff.u16(entry + 8);  // a short sits at the start of the value field
    return value >= 1 && value <= 8 ? int(value) : 1;
  }
  return 1;
}

bool turns_sideways(int orientation) { return orientation >= 5 && orientation <= 8; }

namespace {

struct Point {
  std::uint32_t x, y;
};

// Where the stored pixel (x, y) of a picture stored w x h stands upright.
Point upright_point(int orientation, std::uint32_t w, std::uint32_t h, Point p) {
  switch (orientation) {
    case 2:
      return {w - 1 - p.x, p.y};
    case 3:
      return {w - 1 - p.x, h - 1 - p.y};
    case 4:
      return {p.x, h - 1 - p.y};
    case 5:
      return {p.y, p.x};
    case 6:
      return {h - 1 - p.y, p.x};
    case 7:
      return {h - 1 - p.y, w - 1 - p.x};
    case 8:
      return {p.y, w - 1 - p.x};
    default:
      return p;
  }
}

// Where the upright pixel (x, y) is stored.
Point stored_point(int orientation, std::uint32_t w, std::uint32_t h, Point p) {
  switch (orientation) {
    case 6:
      return {p.y, h - 1 - p.x};
    case 7:
      return {w - 1 - p.y, h - 1 - p.x};
    case 8:
      return {w - 1 - p.y, p.x};
    default:  // the others undo themselves
      return upright_point(orientation, w, h, p);
  }
}

// The rectangle spanned by two opposite corner pixels.
Region spanned(Point a, Point b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
}

}  // namespace

Region stored_region(int orientation, std::uint32_t stored_width, std::uint32_t stored_height, Region upright) {
  if (upright.right <= upright.left || upright.bottom <= upright.top) return {};
  return spanned(stored_point(orientation, stored_width, stored_height, {upright.left, upright.top}),
                 stored_point(orientation, stored_width, stored_height, {upright.right - 1, upright.bottom - 1}));
}

Region upright_region(int orientation, std::uint32_t stored_width, std::uint32_t stored_height, Region stored) {
  if (stored.right <= stored.left || stored.bottom <= stored.top) return {};
  return spanned(upright_point(orientation, stored_width, stored_height, {stored.left, stored.top}),
                 upright_point(orientation, stored_width, stored_height, {stored.right - 1, stored.bottom - 1}));
}

void place_stored_rows(Picture& upright, int orientation, std::uint32_t stored_width, std::uint32_t stored_height,
                       std::uint32_t y, const std::uint8_t* rows, std::uint32_t count) {
  const std::ptrdiff_t w = stored_width, h = stored_height, sy = y;
  const std::ptrdiff_t line = std::ptrdiff_t(upright.width) * 3;  // bytes from one upright row to the next
  // Where the first row's first pixel lands, how far apart its pixels land,
  // and how far the next row's land from this one's.
  std::ptrdiff_t first = sy * line, step = 3, next = line;
  switch (orientation) {
    case 2:
      first = sy * line + (w - 1) * 3, step = -3;
      break;
    case 3:
      first = (h - 1 - sy) * line + (w - 1) * 3, step = -3, next = -line;
      break;
    case 4:
      first = (h - 1 - sy) * line, next = -line;
      break;
    case 5:
      first = sy * 3, step = line, next = 3;
      break;
    case 6:
      first = (h - 1 - sy) * 3, step = line, next = -3;
      break;
    case 7:
      first = (w - 1) * line + (h - 1 - sy) * 3, step = -line, next = -3;
      break;
    case 8:
      first = (w - 1) * line + sy * 3, step = -line, next = 3;
      break;
  }
  std::uint8_t* out = upright.rgb.data() + first;
  const std::size_t row_bytes = std::size_t(w) * 3;
  if (step == 3) {
    for (std::uint32_t r = 0; r < count; ++r) std::memcpy(out + r * next, rows + r * row_bytes, row_bytes);
    return;
  }
  if (step == -3 || count == 1) {
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::uint8_t* row = rows + r * row_bytes;
      for (std::ptrdiff_t x = 0, at = r * next; x < w; ++x, at += step) std::memcpy(out + at, row + 3 * x, 3);
    }
    return;
  }
  // On its side, the rows' pixels of one column are neighbours in one upright
  // row: written together, each upright row is visited once for all the rows.
  for (std::ptrdiff_t x = 0; x < w; ++x) {
    std::uint8_t* upright_row = out + x * step;
    for (std::uint32_t r = 0; r < count; ++r) std::memcpy(upright_row + r * next, rows + r * row_bytes + 3 * x, 3);
  }
}

}  // namespace rankpic
