/*
 * Picks the kernel build to run. Scalar is always available, SSE2 on every x86 build with kernels,
 * and AVX2 only when the processor reports it.
 */
#include "codec/kernels.h"

namespace rankpic {

bool kernels_supported(Kernels kernels) {
  switch (kernels) {
    case Kernels::scalar:
      return true;
#if RANKPIC_X86_KERNELS
    case Kernels::sse2:
      return true;
    case Kernels::avx2:
      return __builtin_cpu_supports("avx2");
#else
    default:
      return false;
#endif
  }
  return false;
}

Kernels best_kernels() {
  // Worked out on the first call and kept in a function-local static.
  static const Kernels best = kernels_supported(Kernels::avx2)   ? Kernels::avx2
                              : kernels_supported(Kernels::sse2) ? Kernels::sse2
                                                                 : Kernels::scalar;
  return best;
}

}  // namespace rankpic
