// Pictures of any size as the library-backed readers hand them out, and the
// bounds every reader keeps to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rankpic/rankpic.hpp"

namespace rankpic {

struct Size {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(Size, Size) = default;
};

// A rectangle of pixels: columns left to right - 1, rows top to bottom - 1.
struct Region {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Region&, const Region&) = default;
};

// 8-bit RGB, interleaved, rows top to bottom without padding. The pixels grow
// unwritten (rankpic::Bytes): a reader sizes them from the header and writes
// the rows as it decodes them, so the memory a picture takes is the memory its
// decoded rows take, not the size a file claims.
struct Picture {
  Picture() = default;
  Picture(std::uint32_t w, std::uint32_t h, Bytes pixels = {}) : width(w), height(h), rgb(std::move(pixels)) {}

  std::uint32_t width = 0, height = 0;
  Bytes rgb;
  // The file held alpha (a channel or a transparent colour), blended over
  // the background as it was read.
  bool had_alpha = false;
  // When a reader left out what was not asked for (DecodeOptions::used_part),
  // the pixels are a part of a whole picture of this size, their top left
  // corner at (left, top). Empty: the pixels are the whole picture.
  Size whole;
  std::uint32_t left = 0, top = 0;
};

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(Colour, Colour) = default;
};

// What a reader does with a picture beyond reading it, as it decodes it row
// by row, so that no larger copy of it is ever held.
struct DecodeOptions {
  // What alpha is blended over (black by default): each channel becomes
  // (colour * alpha + background * (255 - alpha)) / 255, rounded, on the 8-bit
  // stored values, as browsers and image editors composite.
  Colour background;
  // The least size, upright, that the picture may be decoded to, given its
  // own upright size: a format that shrinks cheaply as it decodes (a JPEG by
  // its DCT scaling, a WebP by libwebp's scaler) decodes it smaller where that
  // keeps both sides at least this large. Unset: the picture's own size.
  std::function<Size(Size)> least_size;
  // The part of the picture that is used, upright and at the size it is
  // decoded to, given that size: a reader that can leave the rest out
  // (a JPEG's columns and rows outside it are never turned into pixels) hands
  // out a part that holds it, with its place in the whole (Picture::whole,
  // left, top). Unset: the whole picture.
  std::function<Region(Size)> used_part;
};

// Pixels compare by value whatever vector holds them.
inline bool operator==(const Bytes& a, const std::vector<std::uint8_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A caller's word on a picture's size: refuses it with a reason, or takes it
// with an empty string. Refers to a callable that must outlive the read, and
// copies as plainly as the numbers beside it in ReadLimits.
class SizeCheck {
 public:
  SizeCheck() = default;
  template <class Check>
  explicit SizeCheck(const Check& check)
      : target_(&check), call_([](const void* target, std::uint32_t width, std::uint32_t height) {
          return (*static_cast<const Check*>(target))(width, height);
        }) {}

  explicit operator bool() const { return call_ != nullptr; }
  std::string operator()(std::uint32_t width, std::uint32_t height) const { return call_(target_, width, height); }

 private:
  const void* target_ = nullptr;
  std::string (*call_)(const void*, std::uint32_t, std::uint32_t) = nullptr;
};

// What a reader accepts. The defaults take any normal picture, a 100-megapixel
// photograph with generous metadata included, and stop a hostile file long
// before it can exhaust memory or time: a declared size, and the memory its
// decoding takes, are checked before any pixel memory is allocated, and input
// is counted as it is read.
struct ReadLimits {
  // Every byte read; above the largest uncompressed 100-megapixel picture
  // (16-bit RGBA, 800 MB).
  std::uint64_t max_input_bytes = std::uint64_t{1} << 30;
  // Bytes before the pixels start (PNG chunks before the image data, JPEG
  // markers before the first scan): metadata, thumbnails, colour profiles.
  std::uint64_t max_metadata_bytes = std::uint64_t{64} << 20;
  // libjpeg's maximum, and so the one for every format.
  std::uint32_t max_side = 65500;
  std::uint64_t max_pixels = 100'000'000;
  // What decoding holds at once: the picture as RGB, and beside it whatever
  // the decoder keeps of the whole picture (a progressive JPEG's coefficients,
  // a lossless WebP's pixels and compressed data). A 100-megapixel picture
  // decoded row by row fits; one that needs a second copy of that size does not.
  std::uint64_t max_decode_bytes = std::uint64_t{360} << 20;
  // The 8 x 8 blocks all the scans of a JPEG decode together, which is what
  // takes the time: the ten scans of libjpeg's progression decode 8 million
  // of a 60-megapixel photograph, where 500 scans of 64 megapixels, from a
  // 200 KB file, would decode half a billion (20 s).
  std::uint64_t max_scan_blocks = std::uint64_t{1} << 24;
  // The size the caller takes, asked once a reader knows the picture's size,
  // upright, from its header and before it decodes any pixel: a non-empty
  // answer refuses the picture with that reason. Unset: any size within the limits.
  SizeCheck check_size;
};

// Why a declared size is refused, or an empty string if it is within the
// limits and `check_size` takes it.
std::string size_refusal(std::uint64_t width, std::uint64_t height, const ReadLimits& limits);

// Why decoding a picture of this size that needs `bytes` of memory is refused,
// or an empty string if they are within max_decode_bytes. `what` names the
// picture's kind ("progressive JPEG").
std::string decode_memory_refusal(std::uint64_t width, std::uint64_t height, std::uint64_t bytes,
                                  const std::string& what, const ReadLimits& limits);

// A byte count as a person reads it: "64 MiB", "1 GiB", "1000 bytes".
std::string bytes_in_words(std::uint64_t bytes);

}  // namespace rankpic
