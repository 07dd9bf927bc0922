// Every build of the per-sample kernels compiled in, the plain one first, for
// the tests that hold each against the plain loops.
#pragma once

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

}  // namespace rankpic::test_support
