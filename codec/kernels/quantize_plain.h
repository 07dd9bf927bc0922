// The plain build of the quantizer (quantize_rule.h), for any number of values
// a plane. Blocks of 16 pixels, each through the rule's faster form where all
// of it lies far enough inside the range. Every step of the rule is free of
// branches and of look-ups by index, so that compilers run these loops on
// vectors where no hand-written build exists.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/kernels/quantize_rule.h"

namespace rankpic::kernels::plain {

template <int kLumaValues, int kChromaValues, bool kClamp>
[[gnu::always_inline]] inline void quantize_block(std::uint8_t* __restrict r, std::uint8_t* __restrict g,
                                                  std::uint8_t* __restrict b, const GridOffsets& offsets) {
  for (std::size_t i = 0; i < 16; ++i) {
    const YuvSample yuv = quantizer::quantize_pixel_with<kLumaValues, kChromaValues, kClamp>(r[i], g[i], b[i], offsets);
    r[i] = yuv.y;
    g[i] = yuv.u;
    b[i] = yuv.v;
  }
}

// Replaces the R, G, B of `count` pixels (a multiple of 32) with the Y, U, V
// of the rule, in place.
template <int kLumaValues, int kChromaValues>
void quantize_with(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count, const GridOffsets& offsets) {
  constexpr int kMargin = quantizer::kClampFreeMargin<kChromaValues>;
  for (std::size_t i = 0; i < count; i += 16) {
    int lowest = 255, highest = 0;
    for (std::size_t j = i; j < i + 16; ++j) {
      lowest = std::min({lowest, int(r[j]), int(g[j]), int(b[j])});
      highest = std::max({highest, int(r[j]), int(g[j]), int(b[j])});
    }
    if (lowest >= kMargin && highest <= 255 - kMargin) {
      quantize_block<kLumaValues, kChromaValues, false>(r + i, g + i, b + i, offsets);
    } else {
      quantize_block<kLumaValues, kChromaValues, true>(r + i, g + i, b + i, offsets);
    }
  }
}

}  // namespace rankpic::kernels::plain
