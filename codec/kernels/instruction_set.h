// Which builds of the per-sample kernels exist, decided at compile time: the
// plain loops always; SSE2 on x86-64, where every processor has it; AVX2 on
// x86-64 beside it, taken at run time where the processor has it
// (row_kernels(), kernels/select.cpp, the one place that chooses); NEON on
// 64-bit ARM, where every processor has it, so nothing is chosen at run time
// (little-endian only: the masks read lanes as memory bytes); 128-bit SIMD in
// WebAssembly where the module is built with -msimd128. With
// RANKPIC_SIMD=0 (the CMake option RANKPIC_SIMD=OFF) only the plain loops are
// built, and they run end to end.
#pragma once

#if !defined(RANKPIC_SIMD) || RANKPIC_SIMD
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RANKPIC_KERNELS_SSE2 1
#define RANKPIC_KERNELS_AVX2 1
#elif defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define RANKPIC_KERNELS_NEON 1
#elif defined(__wasm_simd128__)
#define RANKPIC_KERNELS_WASM 1
#endif
#endif

#ifndef RANKPIC_KERNELS_SSE2
#define RANKPIC_KERNELS_SSE2 0
#endif
#ifndef RANKPIC_KERNELS_AVX2
#define RANKPIC_KERNELS_AVX2 0
#endif
#ifndef RANKPIC_KERNELS_NEON
#define RANKPIC_KERNELS_NEON 0
#endif
#ifndef RANKPIC_KERNELS_WASM
#define RANKPIC_KERNELS_WASM 0
#endif
