// The per-sample stages, in one build per instruction set, each in files of
// its own beside the plain loops that define what every build must give, byte
// for byte:
//
//   find_row     the encoder's data-parallel stage: rebuilds a row and packs
//                each sample's symbol (docs/FORMAT.md, section 11)
//   rebuild_row  the decoder's: rebuilds a row from its literals (section 8)
//   forward_row  one plane's row of the colour transform from the caller's
//                pixels (section 3)
//   inverse_row  a row of Y, U, V back to the caller's pixels
//   bytes_unequal  which of 64 bytes differ from a value, for the serial
//                  stages (inline: they call it inside their loops)
//
// and the quality encoder's (codec/quality_encoder.h has its stages):
//
//   wanted_row       four times the value each pixel of an RGB row would best
//                    take in one plane, given the grids of the planes before
//                    it (quality_grid.h; kernels/wanted.h has the rule)
//   quantize_pixels  each pixel's Y, U and V on the planes' grids, in place of
//                    its R, G and B (quality_quantizer.h; the rule is in
//                    kernels/quantize_rule.h, each build's loops in
//                    kernels/quantize_*.h for every number of values a plane)
//   route_row        each sample's packed symbol through the neighbour whose
//                    symbol stands further up the rank model's list
//                    (quality_routes.h)
//
// A row is kPictureWidth samples, the row above it too. The left neighbour of a
// row's first sample is the last sample of the row above (section 4).
// row_kernels() and quality_kernels() are the builds the codec runs, and
// kernels::bytes_unequal the build of the masks (kernels/instruction_set.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/kernels/byte_masks_plain.h"
#include "codec/kernels/instruction_set.h"
#include "codec/kernels/quality_values.h"
#include "codec/pixel_layout.h"

#if RANKPIC_KERNELS_SSE2
#include "codec/kernels/byte_masks_sse2.h"
#endif
#if RANKPIC_KERNELS_NEON
#include "codec/kernels/byte_masks_neon.h"
#endif
#if RANKPIC_KERNELS_WASM
#include "codec/kernels/byte_masks_wasm.h"
#endif

namespace rankpic::kernels {

namespace plain {

// Rebuilds `row` (the input samples) in place and writes each sample's packed
// symbol to `packed`. `first` is the plane's first sample, on whose grid every
// rebuilt sample lies.
void find_row(std::uint8_t* row, const std::uint8_t* above, int first, std::uint8_t* packed);

// Rebuilds `row` from its literals.
void rebuild_row(std::uint8_t* row, const std::uint8_t* above, const std::uint8_t* packed);

// Plane `plane` (0 Y, 1 U, 2 V) of the pixel row at `pixels` in `order`; for
// planar, the green and blue rows lie `plane_bytes` and twice that after the
// red one.
void forward_row(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, int plane, std::uint8_t* out);

// The pixel row of `y`, `u` and `v`, to `pixels` in `order`. No input may lie
// in the pixel row (for planar pixels, in its red, green or blue row).
void inverse_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PixelOrder order,
                 std::size_t plane_bytes, std::uint8_t* pixels);

// Four times the value each pixel of the RGB row `r`, `g`, `b` would best take
// in plane `plane` (0 Y, 1 U, 2 V), given `offsets` of the planes before it.
void wanted_row(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const GridOffsets& offsets,
                int plane, std::int16_t* wanted);

// Replaces the R, G, B of `count` pixels (a multiple of 32) with their Y, U, V
// on the grids of `offsets`, in place.
void quantize_pixels(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count, const GridOffsets& offsets);

// The packed symbols of `row`, a row after its plane's first whose samples lie
// on the plane's grid: through the upper neighbour, unless the left one's
// symbol stands ahead of the upper one's among `leading` (one not among them
// counting as behind them all). The row above lies just before `row`.
void route_row(const std::uint8_t* row, const LeadingSymbols& leading, std::uint8_t* packed);

}  // namespace plain

// The other builds: the same functions, the same results.
// Every build declares the same functions as the plain loops above.
#define RANKPIC_VECTOR_KERNELS                                                                                      \
  void find_row(std::uint8_t* row, const std::uint8_t* above, int first, std::uint8_t* packed);                     \
  void rebuild_row(std::uint8_t* row, const std::uint8_t* above, const std::uint8_t* packed);                       \
  void forward_row(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, int plane,                \
                   std::uint8_t* out);                                                                               \
  void inverse_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PixelOrder order,           \
                   std::size_t plane_bytes, std::uint8_t* pixels);                                                   \
  void wanted_row(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const GridOffsets& offsets, \
                  int plane, std::int16_t* wanted);                                                                  \
  void quantize_pixels(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count,                       \
                       const GridOffsets& offsets);                                                                  \
  void route_row(const std::uint8_t* row, const LeadingSymbols& leading, std::uint8_t* packed);
#if RANKPIC_KERNELS_SSE2
namespace sse2 {
RANKPIC_VECTOR_KERNELS
}  // namespace sse2
#endif
#if RANKPIC_KERNELS_AVX2
namespace avx2 {
// Only where the processor runs AVX2 (avx2::supported()).
bool supported();
RANKPIC_VECTOR_KERNELS
}  // namespace avx2
#endif
#if RANKPIC_KERNELS_NEON
namespace neon {
RANKPIC_VECTOR_KERNELS
}  // namespace neon
#endif
#if RANKPIC_KERNELS_WASM
namespace wasm {
RANKPIC_VECTOR_KERNELS
}  // namespace wasm
#endif
#undef RANKPIC_VECTOR_KERNELS

// One build of the four row kernels.
struct RowKernels {
  const char* name;
  decltype(&plain::find_row) find_row;
  decltype(&plain::rebuild_row) rebuild_row;
  decltype(&plain::forward_row) forward_row;
  decltype(&plain::inverse_row) inverse_row;
};

// One build of the quality encoder's kernels.
struct QualityKernels {
  const char* name;
  decltype(&plain::wanted_row) wanted_row;
  decltype(&plain::quantize_pixels) quantize_pixels;
  decltype(&plain::route_row) route_row;
};

// The builds the codec runs: the fastest this processor has, chosen once.
const RowKernels& row_kernels();
const QualityKernels& quality_kernels();

// The masks of the build chosen at compile time; the serial stages call them
// inside their loops, so they are inline and need no choice at run time.
inline std::uint64_t bytes_unequal(const std::uint8_t* bytes, std::uint8_t value) {
#if RANKPIC_KERNELS_SSE2
  return sse2::bytes_unequal(bytes, value);
#elif RANKPIC_KERNELS_NEON
  return neon::bytes_unequal(bytes, value);
#elif RANKPIC_KERNELS_WASM
  return wasm::bytes_unequal(bytes, value);
#else
  return plain::bytes_unequal(bytes, value);
#endif
}

}  // namespace rankpic::kernels
