// A comparison encoder for the quality tests and the benchmark, not part of
// the product: the standard encoder (docs/FORMAT.md, section 11) with each
// residual rounded to the nearest multiple of 8 instead of cut, so that each
// sample comes back within 4 of its value instead of 7 below it. The quality
// encoder must beat it on every picture.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/planes.h"

namespace rankpic::test_support {

// Codes the RGB picture in `buffer` and leaves it holding the reconstruction in
// RGB, what a decode of the stream gives back; returns the stream.
std::vector<std::uint8_t> compress_nearest_step(Planes& buffer);

}  // namespace rankpic::test_support
