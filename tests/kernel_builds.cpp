/*
 * Gathers, as function pointers, each instruction-set build of the per-sample kernels compiled
 * into this binary, with the plain build always first. SSE2, NEON and WebAssembly builds join when
 * their build flags are set; AVX2 also needs kernels::avx2::supported() to hold on the running
 * processor. Quality builds add the quantizer instantiated at each entry of kQuantizerReaches.
 * chosen_quality_build picks the build whose quantize_pixels pointer equals the codec's own.
 */
#include "kernel_builds.h"

#include "codec/kernels/quantize_avx2.h"
#include "codec/kernels/quantize_neon.h"
#include "codec/kernels/quantize_plain.h"
#include "codec/kernels/quantize_sse2.h"
#include "codec/kernels/quantize_wasm.h"

namespace rankpic::test_support {

// #isa turns the namespace name into the build's name, and every pointer comes from that same
// namespace.
#define RANKPIC_KERNEL_BUILD(isa)                                                                                  \
  KernelBuild {                                                                                                    \
#isa, kernels::isa::find_row, kernels::isa::rebuild_row, kernels::isa::forward_row, kernels::isa::inverse_row, \
        kernels::isa::bytes_unequal                                                                                \
  }

std::vector<KernelBuild> kernel_builds() {
  std::vector<KernelBuild> builds = {RANKPIC_KERNEL_BUILD(plain)};
#if RANKPIC_KERNELS_SSE2
  builds.push_back(RANKPIC_KERNEL_BUILD(sse2));
#endif
#if RANKPIC_KERNELS_AVX2
  if (kernels::avx2::supported()) {
    // This is spelt out rather than made with the macro because the AVX2 build takes bytes_unequal
    // from the SSE2 namespace.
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

// clang-format off
#define RANKPIC_QUANTIZER_AT(isa, i) \
  kernels::isa::quantize_with<kQuantizerReaches[i].luma_values, kQuantizerReaches[i].chroma_values>
// quantize_at[i] is quantize_with instantiated at kQuantizerReaches[i], so index 3 holds the build
// for 3 Y and 3 U/V values.
#define RANKPIC_QUALITY_BUILD(isa)                                                                      \
  QualityBuild{#isa, kernels::isa::wanted_row, kernels::isa::quantize_pixels, kernels::isa::route_row, \
               {RANKPIC_QUANTIZER_AT(isa, 0), RANKPIC_QUANTIZER_AT(isa, 1), RANKPIC_QUANTIZER_AT(isa, 2),  \
                RANKPIC_QUANTIZER_AT(isa, 3)}}
// clang-format on

std::vector<QualityBuild> quality_builds() {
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

QualityBuild chosen_quality_build() {
  for (const QualityBuild& build : quality_builds()) {
    if (build.quantize_pixels == kernels::quality_kernels().quantize_pixels) return build;
  }
  // When no pointer matches, the plain build is returned.
  return quality_builds().front();
}

#undef RANKPIC_QUALITY_BUILD
#undef RANKPIC_QUANTIZER_AT

}  // namespace rankpic::test_support
