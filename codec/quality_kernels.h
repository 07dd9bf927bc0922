// Which build of the quality encoder's own vector loops runs: the build the
// row kernels run (codec/kernels/select.cpp chooses it once), named here for
// the quality encoder's stages, which pick their loops by it.
#pragma once

#include "codec/kernels/instruction_set.h"

#define RANKPIC_X86_KERNELS RANKPIC_KERNELS_SSE2
#if RANKPIC_X86_KERNELS
#include <immintrin.h>
#endif

namespace rankpic {

enum class Kernels { scalar, sse2, avx2 };

// The build the row kernels run, as one of these (plain where it has none).
Kernels best_kernels();

// True if this processor runs `kernels`.
bool kernels_supported(Kernels kernels);

}  // namespace rankpic
