// Pictures of any size as the library-backed readers hand them out, and the
// bounds every reader keeps to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rankpic {

// 8-bit RGB, interleaved, rows top to bottom without padding.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// What a reader accepts. The defaults take any normal picture, a 100-megapixel
// photograph with generous metadata included, and stop a hostile file long
// before it can exhaust memory or time: a declared size is checked before any
// pixel memory is allocated, and input is counted as it is read.
struct ReadLimits {
  // Every byte read; above the largest uncompressed 100-megapixel picture
  // (16-bit RGBA, 800 MB).
  std::uint64_t max_input_bytes = std::uint64_t{1} << 30;
  // Bytes before the pixels start (PNG chunks before the image data, JPEG
  // markers before the first scan): metadata, thumbnails, colour profiles.
  std::uint64_t max_metadata_bytes = std::uint64_t{64} << 20;
  std::uint32_t max_side = 65535;
  std::uint64_t max_pixels = 100'000'000;
};

// Why a declared size is refused, or an empty string if it is within the limits.
std::string size_refusal(std::uint64_t width, std::uint64_t height, const ReadLimits& limits);

// A byte count as a person reads it: "64 MiB", "1 GiB", "1000 bytes".
std::string bytes_in_words(std::uint64_t bytes);

}  // namespace rankpic
