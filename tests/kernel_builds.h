// Every build of the per-sample kernels compiled in, the plain one first, for
// the tests that hold each against the plain loops, and for the benchmark. The
// quantizer's builds at each reach are instantiated once, in kernel_builds.cpp,
// optimised as the library is, whatever the flags of what uses them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/kernels/kernels.h"

namespace rankpic::test_support {

struct KernelBuild {
  const char* name;
  decltype(&kernels::plain::find_row) find_row;
  decltype(&kernels::plain::rebuild_row) rebuild_row;
  decltype(&kernels::plain::forward_row) forward_row;
  decltype(&kernels::plain::inverse_row) inverse_row;
  std::uint64_t (*bytes_unequal)(const std::uint8_t*, std::uint8_t);
};

// Every build this processor runs.
std::vector<KernelBuild> kernel_builds();

// The numbers of Y values and of U and V values a pixel's triple is chosen
// from that the quantizer's builds are held to and measured at; the encoder's
// (kQualityLumaValues, kQualityChromaValues) among them.
struct QuantizerReach {
  const char* name;
  int luma_values, chroma_values;
};
inline constexpr std::array<QuantizerReach, 4> kQuantizerReaches = {{
    {"1 triple", 1, 1},
    {"8 triples", 2, 2},
    {"18 triples", 2, 3},
    {"27 triples", 3, 3},
}};

using Quantizer = decltype(&kernels::plain::quantize_pixels);

// One build of the quality encoder's kernels, with its quantizer at each of
// kQuantizerReaches.
struct QualityBuild {
  const char* name;
  decltype(&kernels::plain::wanted_row) wanted_row;
  Quantizer quantize_pixels;
  decltype(&kernels::plain::route_row) route_row;
  std::array<Quantizer, kQuantizerReaches.size()> quantize_at;
};

// Every build this processor runs, the plain one first.
std::vector<QualityBuild> quality_builds();

// The build the codec runs (kernels::quality_kernels()), told by its quantizer.
QualityBuild chosen_quality_build();

}  // namespace rankpic::test_support
