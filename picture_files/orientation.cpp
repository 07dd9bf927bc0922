#include "picture_files/orientation.h"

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

void place_stored_row(Picture& upright, int orientation, std::uint32_t stored_width, std::uint32_t stored_height,
                      std::uint32_t y, const std::uint8_t* row) {
  const std::ptrdiff_t w = stored_width, h = stored_height, sy = y;
  const std::ptrdiff_t line = std::ptrdiff_t(upright.width) * 3;  // bytes from one upright row to the next
  // Where the row's first pixel lands, and how far apart its pixels land.
  std::ptrdiff_t first = sy * line, step = 3;
  switch (orientation) {
    case 2:
      first = sy * line + (w - 1) * 3, step = -3;
      break;
    case 3:
      first = (h - 1 - sy) * line + (w - 1) * 3, step = -3;
      break;
    case 4:
      first = (h - 1 - sy) * line;
      break;
    case 5:
      first = sy * 3, step = line;
      break;
    case 6:
      first = (h - 1 - sy) * 3, step = line;
      break;
    case 7:
      first = (w - 1) * line + (h - 1 - sy) * 3, step = -line;
      break;
    case 8:
      first = (w - 1) * line + sy * 3, step = -line;
      break;
  }
  std::uint8_t* out = upright.rgb.data();
  if (step == 3) {
    std::memcpy(out + first, row, std::size_t(w) * 3);
    return;
  }
  for (std::ptrdiff_t x = 0, at = first; x < w; ++x, at += step) std::memcpy(out + at, row + 3 * x, 3);
}

}  // namespace rankpic
