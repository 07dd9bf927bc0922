// What the picture readers' fuzz targets share: any bytes read as one format
// through a bounded input must give a picture within the limits or one line
// saying why not, reading no more than the input limit allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_check.h"
#include "picture_files/image_formats.h"
#include "picture_files/input.h"

namespace rankpic::fuzz {

// Smaller than the programs' limits, so that a mutated size field costs
// milliseconds, not seconds, and the limits themselves are reached.
inline ReadLimits fuzzing_limits() {
  ReadLimits limits;
  limits.max_input_bytes = 1 << 20;
  limits.max_metadata_bytes = 64 << 10;
  limits.max_side = 2048;
  limits.max_pixels = 1 << 20;
  limits.max_decode_bytes = 8 << 20;  // a megapixel's RGB, not a progressive CMYK one's coefficients besides
  limits.max_scan_blocks = 1 << 20;
  return limits;
}

// Reads the bytes once as they are, and once as the pipeline reads a picture
// it is to cover: shrunk on load to a quarter on each axis, only its middle
// decoded, alpha blended over grey.
inline void read_as(const std::uint8_t* data, std::size_t size, FileFormat format) {
  static std::uint8_t nothing = 0;  // an empty input may come without a buffer
  DecodeOptions shrinking;
  shrinking.background = {128, 128, 128};
  shrinking.least_size = [](Size own) { return Size{(own.width + 3) / 4, (own.height + 3) / 4}; };
  shrinking.used_part = [](Size whole) {
    return Region{whole.width / 4, whole.height / 4, whole.width - whole.width / 4, whole.height - whole.height / 4};
  };
  for (const DecodeOptions& options : {DecodeOptions{}, shrinking}) {
    std::FILE* file = fmemopen(size == 0 ? &nothing : const_cast<std::uint8_t*>(data), size, "rb");
    FUZZ_CHECK(file != nullptr);
    const ReadLimits limits = fuzzing_limits();
    Input input(file, limits.max_input_bytes);
    Picture picture;
    const std::string error = read_picture(input, format, limits, picture, options);
    FUZZ_CHECK(input.consumed() <= limits.max_input_bytes && input.consumed() <= size);
    std::fclose(file);

    if (error.empty()) {
      FUZZ_CHECK(picture.width >= 1 && picture.height >= 1);
      FUZZ_CHECK(picture.width <= limits.max_side && picture.height <= limits.max_side);
      FUZZ_CHECK(std::uint64_t{picture.width} * picture.height <= limits.max_pixels);
      FUZZ_CHECK(picture.rgb.size() == std::size_t{picture.width} * picture.height * 3);
      // A part lies within its whole.
      FUZZ_CHECK(picture.whole.width == 0 || (picture.left + picture.width <= picture.whole.width &&
                                              picture.top + picture.height <= picture.whole.height));
    } else {
      FUZZ_CHECK(error.find('\n') == std::string::npos);
      FUZZ_CHECK(picture.rgb.empty());
    }
  }
}

}  // namespace rankpic::fuzz
