// Single planes for the tests of the plane stages: the Y, U and V planes of two
// photographs, and synthetic planes that reach every vector lane and edge.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/picture_size.h"
#include "codec/planes.h"
#include "test_pictures.h"

namespace rankpic::test_support {

inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> plane_samples() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> planes;
  for (const char* name : {"astronaut", "coffee"}) {
    auto picture = photograph(name);
    rgb_to_yuv(*picture);
    for (int p = 0; p < kPlaneCount; ++p) {
      const std::uint8_t* plane = plane_of(*picture, p);
      planes.push_back({std::string(name) + " plane " + std::to_string(p), {plane, plane + kPlaneSize}});
    }
  }
  auto synthetic = [&](const std::string& name, auto sample) {
    std::vector<std::uint8_t> plane(kPlaneSize);
    for (int i = 0; i < kPlaneSize; ++i)
      plane[std::size_t(i)] = std::uint8_t(sample(i % kPictureWidth, i / kPictureWidth, i));
    planes.push_back({name, std::move(plane)});
  };
  std::uint32_t state = 12345;
  auto random = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  synthetic("noise", [&](int, int, int) { return random(); });
  // Samples below the first sample's grid step wrap unless mended; the first
  // sample 5 puts the grid at 5, 13, ...
  synthetic("dark noise on grid 5", [&](int, int, int i) { return i == 0 ? 5u : random() % 12; });
  synthetic("flat", [](int, int, int) { return 77; });
  synthetic("ramp", [](int, int, int i) { return i * 7; });
  synthetic("stripes", [](int, int y, int) { return y % 2 ? 255 : 0; });
  synthetic("checks", [](int x, int y, int) { return (x / 3 + y / 3) % 2 ? 250 : 3; });
  synthetic("columns", [](int x, int, int) { return x % 2 ? 200 : 40; });
  synthetic("black after white", [](int x, int y, int) { return (x + y) % 5 == 0 ? 255 : 0; });
  return planes;
}

}  // namespace rankpic::test_support
