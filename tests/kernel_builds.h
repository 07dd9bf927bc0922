// Every build of the per-sample kernels compiled in, the plain one first, for
// the tests that hold each against the plain loops, and for the benchmark.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/kernels/kernels.h"
#include "codec/kernels/quantize_avx2.h"
#include "codec/kernels/quantize_neon.h"
#include "codec/kernels/quantize_plain.h"
#include "codec/kernels/quantize_sse2.h"
#include "codec/kernels/quantize_wasm.h"

namespace rankpic::test_support {

struct KernelBuild {
  const char* name;
  decltype(&kernels::plain::find_row) find_row;
  decltype(&kernels::plain::rebuild_row) rebuild_row;
  decltype(&kernels::plain::forward_row) forward_row;
  decltype(&kernels::plain::inverse_row) inverse_row;
  std::uint64_t (*bytes_unequal)(const std::uint8_t*, std::uint8_t);
};

#define RANKPIC_KERNEL_BUILD(isa)                                                                                  \
  KernelBuild {                                                                                                    \
#isa, kernels::isa::find_row, kernels::isa::rebuild_row, kernels::isa::forward_row, kernels::isa::inverse_row, \
        kernels::isa::bytes_unequal                                                                                \
  }

// Every build this processor runs.
inline std::vector<KernelBuild> kernel_builds() {
  std::vector<KernelBuild> builds = {RANKPIC_KERNEL_BUILD(plain)};
#if RANKPIC_KERNELS_SSE2
  builds.push_back(RANKPIC_KERNEL_BUILD(sse2));
#endif
#if RANKPIC_KERNELS_AVX2
  if (kernels::avx2::supported()) {
    builds.push_back({"avx2", kernels::avx2::find_row, kernels::avx2::rebuild_row, kernels::avx2::forward_row,
                      kernels::avx2::inverse_row, kernels::sse2::bytes_unequal});
  }
#endif
#if RANKPIC_KERNELS_NEON
  builds.push_back(RANKPIC_KERNEL_BUILD(neon));
#endif
#if RANKPIC_KERNELS_WASM
  builds.push_back(RANKPIC_KERNEL_BUILD(wasm));
#endif
  return builds;
}

#undef RANKPIC_KERNEL_BUILD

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

// clang-format off
#define RANKPIC_QUANTIZER_AT(isa, i) \
  kernels::isa::quantize_with<kQuantizerReaches[i].luma_values, kQuantizerReaches[i].chroma_values>
#define RANKPIC_QUALITY_BUILD(isa)                                                                      \
  QualityBuild{#isa, kernels::isa::wanted_row, kernels::isa::quantize_pixels, kernels::isa::route_row, \
               {RANKPIC_QUANTIZER_AT(isa, 0), RANKPIC_QUANTIZER_AT(isa, 1), RANKPIC_QUANTIZER_AT(isa, 2),  \
                RANKPIC_QUANTIZER_AT(isa, 3)}}
// clang-format on

// Every build this processor runs, the plain one first.
inline std::vector<QualityBuild> quality_builds() {
  std::vector<QualityBuild> builds = {RANKPIC_QUALITY_BUILD(plain)};
#if RANKPIC_KERNELS_SSE2
  builds.push_back(RANKPIC_QUALITY_BUILD(sse2));
#endif
#if RANKPIC_KERNELS_AVX2
  if (kernels::avx2::supported()) builds.push_back(RANKPIC_QUALITY_BUILD(avx2));
#endif
#if RANKPIC_KERNELS_NEON
  builds.push_back(RANKPIC_QUALITY_BUILD(neon));
#endif
#if RANKPIC_KERNELS_WASM
  builds.push_back(RANKPIC_QUALITY_BUILD(wasm));
#endif
  return builds;
}

// The build the codec runs (kernels::quality_kernels()), told by its quantizer.
inline QualityBuild chosen_quality_build() {
  for (const QualityBuild& build : quality_builds()) {
    if (build.quantize_pixels == kernels::quality_kernels().quantize_pixels) return build;
  }
  return quality_builds().front();
}

#undef RANKPIC_QUALITY_BUILD
#undef RANKPIC_QUANTIZER_AT

}  // namespace rankpic::test_support
