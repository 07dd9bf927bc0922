// The one place that chooses which build of the per-sample kernels the codec
// runs, at compile time: SSE2 on x86-64, where every processor has it;
// 128-bit SIMD in WebAssembly where the module is built with -msimd128; the
// plain loops everywhere else, and everywhere with RANKPIC_SIMD=0 (the CMake
// option RANKPIC_SIMD=OFF), which runs the plain build end to end.
#pragma once

#if !defined(RANKPIC_SIMD) || RANKPIC_SIMD
#if defined(__SSE2__) && defined(__x86_64__)
#define RANKPIC_KERNELS_SSE2 1
#elif defined(__wasm_simd128__)
#define RANKPIC_KERNELS_WASM 1
#endif
#endif

#ifndef RANKPIC_KERNELS_SSE2
#define RANKPIC_KERNELS_SSE2 0
#endif
#ifndef RANKPIC_KERNELS_WASM
#define RANKPIC_KERNELS_WASM 0
#endif
