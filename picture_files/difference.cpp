/*
 * Sums squared sample errors between two byte pictures and turns them into a PSNR; += merges
 * results measured over separate parts.
 */
#include "picture_files/difference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace rankpic {

double Difference::psnr() const {
  if (squared_error == 0) return std::numeric_limits<double>::infinity();
  // A squared error equal to the sample count (mean squared error 1) gives 10·log10(65025), about
  // 48.1 dB.
  return 10 * std::log10(255.0 * 255.0 * double(samples) / squared_error);
}

Difference& Difference::operator+=(const Difference& other) {
  squared_error += other.squared_error;
  samples += other.samples;
  largest = std::max(largest, other.largest);
  return *this;
}

Difference difference_of(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  Difference d;
  // Only the shorter span's length is compared; extra bytes in the longer one are ignored.
  d.samples = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < d.samples; ++i) {
    const int error = std::abs(int(a[i]) - int(b[i]));
    d.squared_error += double(error) * error;
    d.largest = std::max(d.largest, error);
  }
  return d;
}

}  // namespace rankpic
