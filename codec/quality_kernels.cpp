/*
 * Turns the build the row kernels chose, known by its name, into a Kernels value, and tells
 * whether a given build can run on this processor.
 */
#include "codec/quality_kernels.h"

#include <cstring>

#include "codec/kernels/kernels.h"

namespace rankpic {

bool kernels_supported(Kernels kernels) {
  switch (kernels) {
    case Kernels::scalar:
      return true;
    case Kernels::sse2:
      // Here SSE2 counts as supported whenever it is compiled in, with no check at run time.
      return RANKPIC_KERNELS_SSE2 != 0;
    case Kernels::avx2:
#if RANKPIC_KERNELS_AVX2
      return kernels::avx2::supported();
#else
      return false;
#endif
  }
  return false;
}

Kernels best_kernels() {
  const char* const name = kernels::row_kernels().name;
  if (std::strcmp(name, "avx2") == 0) return Kernels::avx2;
  if (std::strcmp(name, "sse2") == 0) return Kernels::sse2;
  return Kernels::scalar;
}

}  // namespace rankpic
