// Pictures for the tests: the photographs shipped in pictures/ and synthetic
// ones made to stress particular parts of the coder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "codec/planes.h"
#include "rankpic/rankpic.h"

namespace rankpic::test_support {

struct Rgb {
  int r, g, b;
  friend bool operator==(Rgb, Rgb) = default;
  friend std::ostream& operator<<(std::ostream& out, Rgb c) {
    return out << '(' << c.r << ", " << c.g << ", " << c.b << ')';
  }
};

std::unique_ptr<Planes> blank_picture();
std::unique_ptr<Planes> picture_of(const std::function<Rgb(int x, int y)>& pixel);
std::unique_ptr<Planes> photograph(const std::string& name);    // e.g. "astronaut"
std::unique_ptr<Planes> picture_file(const std::string& path);  // a 640 x 400 PPM file
Rgb pixel_at(const Planes& buffer, int x, int y);

std::string pictures_dir();
std::vector<std::string> photograph_names();  // every picture in pictures/, sorted

// Codes the picture with encode_picture and leaves the buffer holding the
// encoder's own reconstruction in RGB, as its stages rebuild the planes: what a
// decode of the stream must give back.
std::vector<std::uint8_t> compress(Planes& buffer, rankpic_encoder encoder = RANKPIC_ENCODER_STANDARD);

// The colour transform of whole planes in place, through the plain kernels.
void rgb_to_yuv(Planes& buffer);
void yuv_to_rgb(Planes& buffer);

// The planes as a PPM file.
std::vector<std::uint8_t> ppm_file(const Planes& buffer);

// Named synthetic pictures: noise, gradients, hard edges, flat colours.
struct SyntheticPicture {
  std::string name;
  std::function<Rgb(int x, int y)> pixel;
};
std::vector<SyntheticPicture> synthetic_pictures();

}  // namespace rankpic::test_support
