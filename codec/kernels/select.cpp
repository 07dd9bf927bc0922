// The one place that chooses the builds of the kernels the codec runs, once.
#include "codec/kernels/kernels.h"

namespace rankpic::kernels {

#if RANKPIC_KERNELS_AVX2
// Asks the running CPU, not the compiler's target, whether it has AVX2.
bool avx2::supported() { return __builtin_cpu_supports("avx2"); }
#endif

namespace {

// AVX2 is picked at run time when the CPU has it; otherwise the build decides, trying SSE2, NEON,
// WebAssembly and then the plain code.
RowKernels fastest_rows() {
#if RANKPIC_KERNELS_AVX2
  if (avx2::supported()) return {"avx2", avx2::find_row, avx2::rebuild_row, avx2::forward_row, avx2::inverse_row};
#endif
#if RANKPIC_KERNELS_SSE2
  return {"sse2", sse2::find_row, sse2::rebuild_row, sse2::forward_row, sse2::inverse_row};
#elif RANKPIC_KERNELS_NEON
  return {"neon", neon::find_row, neon::rebuild_row, neon::forward_row, neon::inverse_row};
#elif RANKPIC_KERNELS_WASM
  return {"wasm", wasm::find_row, wasm::rebuild_row, wasm::forward_row, wasm::inverse_row};
#else
  return {"plain", plain::find_row, plain::rebuild_row, plain::forward_row, plain::inverse_row};
#endif
}

QualityKernels fastest_quality() {
#if RANKPIC_KERNELS_AVX2
  if (avx2::supported()) return {"avx2", avx2::wanted_row, avx2::quantize_pixels, avx2::route_row};
#endif
#if RANKPIC_KERNELS_SSE2
  return {"sse2", sse2::wanted_row, sse2::quantize_pixels, sse2::route_row};
#elif RANKPIC_KERNELS_NEON
  return {"neon", neon::wanted_row, neon::quantize_pixels, neon::route_row};
#elif RANKPIC_KERNELS_WASM
  return {"wasm", wasm::wanted_row, wasm::quantize_pixels, wasm::route_row};
#else
  return {"plain", plain::wanted_row, plain::quantize_pixels, plain::route_row};
#endif
}

}  // namespace

// A function-local static: the choice is made on the first call, only once even under concurrent
// first calls, and every caller then shares the same table.
const RowKernels& row_kernels() {
  static const RowKernels chosen = fastest_rows();
  return chosen;
}

// Chosen apart from the row kernels, by the same rules.
const QualityKernels& quality_kernels() {
  static const QualityKernels chosen = fastest_quality();
  return chosen;
}

}  // namespace rankpic::kernels
