// How far one picture is from another: the figures rankpic-convert --compare,
// the tests and the benchmark report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace rankpic {

struct Difference {
  double squared_error = 0;  // summed over every sample
  std::size_t samples = 0;
  int largest = 0;  // the largest error of one sample

  // Peak signal-to-noise ratio in dB over all samples; infinite for equal pictures.
  double psnr() const;
  Difference& operator+=(const Difference& other);
};

// The two must hold the same number of samples, in the same layout.
Difference difference_of(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace rankpic
