// Any bytes through the public rankpic_decode in every layout. The first byte
// picks the layout (its value mod 5) and the padding after each row (the
// rest: none with stride 0, or 1, 3 or 61 bytes); the remaining bytes are the
// stream. The picture goes into a buffer with guard bytes around it: nothing
// outside the picture's bytes may change, neither the guards nor the padding,
// success or not. Every layout must give the answer RGB gives, and on success
// the same pixels, with 255 in every fourth byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "rankpic/rankpic.h"

namespace {

constexpr std::uint8_t kSentinel = 0xA7;
constexpr std::size_t kGuard = 64;
constexpr std::size_t kPaddings[] = {0, 1, 3, 61};
constexpr std::size_t kLargest = (4 * RANKPIC_WIDTH + 61) * RANKPIC_HEIGHT + 2 * kGuard;

struct Shape {
  rankpic_layout layout;
  std::size_t stride;  // as passed: 0 for none
  std::size_t bytes_per_pixel, row_bytes, row_stride, rows;
};

Shape shape_of(std::uint8_t selector) {
  static constexpr rankpic_layout kLayouts[] = {RANKPIC_LAYOUT_RGB, RANKPIC_LAYOUT_BGR, RANKPIC_LAYOUT_RGBA,
                                                RANKPIC_LAYOUT_BGRA, RANKPIC_LAYOUT_PLANAR};
  Shape s{};
  s.layout = kLayouts[selector % 5];
  s.bytes_per_pixel = s.layout == RANKPIC_LAYOUT_PLANAR                                  ? 1
                      : s.layout == RANKPIC_LAYOUT_RGB || s.layout == RANKPIC_LAYOUT_BGR ? 3
                                                                                         : 4;
  s.row_bytes = s.bytes_per_pixel * RANKPIC_WIDTH;
  const std::size_t padding = kPaddings[selector / 5 % 4];
  s.stride = padding == 0 ? 0 : s.row_bytes + padding;
  s.row_stride = s.row_bytes + padding;
  s.rows = s.layout == RANKPIC_LAYOUT_PLANAR ? 3 * RANKPIC_HEIGHT : RANKPIC_HEIGHT;
  return s;
}

bool all_sentinel(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == kSentinel; });
}

// The byte of channel c (0 red, 1 green, 2 blue, 3 the fourth) of pixel (x, y).
std::uint8_t at(const Shape& s, const std::uint8_t* pixels, std::size_t x, std::size_t y, std::size_t c) {
  if (s.layout == RANKPIC_LAYOUT_PLANAR) return pixels[(c * RANKPIC_HEIGHT + y) * s.row_stride + x];
  const bool reversed = s.layout == RANKPIC_LAYOUT_BGR || s.layout == RANKPIC_LAYOUT_BGRA;
  return pixels[y * s.row_stride + x * s.bytes_per_pixel + (c < 3 && reversed ? 2 - c : c)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto buffer = std::make_unique<std::uint8_t[]>(kLargest);
  static const auto rgb = std::make_unique<std::uint8_t[]>(RANKPIC_PICTURE_BYTES);
  const Shape s = shape_of(data[0]);
  const std::uint8_t* stream = data + 1;
  const std::size_t stream_size = size - 1;

  const std::size_t extent = rankpic_pixels_size(s.layout, s.stride);
  FUZZ_CHECK(extent == s.row_stride * (s.rows - 1) + s.row_bytes);
  std::memset(buffer.get(), kSentinel, extent + 2 * kGuard);
  std::uint8_t* pixels = buffer.get() + kGuard;
  // A buffer longer than the picture, as a caller may pass.
  const rankpic_status status = rankpic_decode(stream, stream_size, pixels, extent + kGuard, s.layout, s.stride);
  FUZZ_CHECK(status == RANKPIC_OK || status >= RANKPIC_ERROR_STREAM_ENDS_EARLY);

  FUZZ_CHECK(all_sentinel(buffer.get(), kGuard));
  FUZZ_CHECK(all_sentinel(pixels + extent, kGuard));
  for (std::size_t row = 0; row + 1 < s.rows; ++row) {
    FUZZ_CHECK(all_sentinel(pixels + row * s.row_stride + s.row_bytes, s.row_stride - s.row_bytes));
  }

  const rankpic_status as_rgb =
      rankpic_decode(stream, stream_size, rgb.get(), RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0);
  FUZZ_CHECK(as_rgb == status);
  if (status != RANKPIC_OK) return 0;
  for (std::size_t y = 0; y < RANKPIC_HEIGHT; ++y) {
    for (std::size_t x = 0; x < RANKPIC_WIDTH; ++x) {
      const std::uint8_t* want = rgb.get() + 3 * (y * RANKPIC_WIDTH + x);
      for (std::size_t c = 0; c < 3; ++c) FUZZ_CHECK(at(s, pixels, x, y, c) == want[c]);
      if (s.bytes_per_pixel == 4) FUZZ_CHECK(at(s, pixels, x, y, 3) == 255);
    }
  }
  return 0;
}
