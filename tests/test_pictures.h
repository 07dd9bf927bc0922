// Pictures for the tests: the photographs shipped in pictures/ and synthetic
// ones made to stress particular parts of the coder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "codec/image_buffer.h"

namespace rankpic::testing {

struct Rgb {
  int r, g, b;
  friend bool operator==(Rgb, Rgb) = default;
  friend std::ostream& operator<<(std::ostream& out, Rgb c) {
    return out << '(' << c.r << ", " << c.g << ", " << c.b << ')';
  }
};

std::unique_ptr<ImageBuffer> blank_picture();
std::unique_ptr<ImageBuffer> picture_of(const std::function<Rgb(int x, int y)>& pixel);
std::unique_ptr<ImageBuffer> photograph(const std::string& name);  // e.g. "astronaut"
Rgb pixel_at(const ImageBuffer& buffer, int x, int y);

std::vector<std::uint8_t> read_bytes(const std::string& path);
std::string pictures_dir();

// Named synthetic pictures: noise, gradients, hard edges, flat colours.
struct SyntheticPicture {
  std::string name;
  std::function<Rgb(int x, int y)> pixel;
};
std::vector<SyntheticPicture> synthetic_pictures();

}  // namespace rankpic::testing
