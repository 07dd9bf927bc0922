#include "picture_files/orientation.h"

#include <cstring>
#include <vector>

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

void apply_orientation(Picture& picture, int orientation) {
  if (orientation < 2 || orientation > 8) return;
  const std::size_t w = picture.width, h = picture.height;
  const bool swaps = orientation >= 5;
  const std::size_t out_w = swaps ? h : w, out_h = swaps ? w : h;
  std::vector<std::uint8_t> turned(picture.rgb.size());
  for (std::size_t y = 0; y < out_h; ++y) {
    for (std::size_t x = 0; x < out_w; ++x) {
      // The stored pixel that lands at (x, y).
      std::size_t sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y, sy = x;
          break;
      }
      std::memcpy(&turned[3 * (y * out_w + x)], &picture.rgb[3 * (sy * w + sx)], 3);
    }
  }
  picture.rgb = std::move(turned);
  picture.width = std::uint32_t(out_w);
  picture.height = std::uint32_t(out_h);
}

}  // namespace rankpic
