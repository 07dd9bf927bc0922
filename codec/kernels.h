// Which build of the data-parallel loops runs: SSE2 is part of every x86-64
// processor, AVX2 of most; anything else runs the plain loops, which also
// define what the vector builds must give, byte for byte.
#pragma once

#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define RANKPIC_X86_KERNELS 1
#else
#define RANKPIC_X86_KERNELS 0
#endif

namespace rankpic {

enum class Kernels { scalar, sse2, avx2 };

// The fastest build this processor runs.
Kernels best_kernels();

// True if this processor runs `kernels`.
bool kernels_supported(Kernels kernels);

}  // namespace rankpic
