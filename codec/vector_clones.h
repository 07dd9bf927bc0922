// Loops that vectorise well are also built for AVX2 on x86-64; the dynamic
// loader picks that build where the processor has it. Elsewhere, and with
// compilers without function multiversioning, there is the one plain build.
#pragma once

#if defined(__x86_64__) && defined(__ELF__) && (defined(__clang__) || defined(__GNUC__))
#define RANKPIC_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RANKPIC_VECTOR_CLONES
#endif
