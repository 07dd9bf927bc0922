// An encoder that spends the format's freedom on fidelity. A decoder rebuilds
// whatever residual step and predictor the encoder sends, so the encoder may
// choose any of them. This one works in three stages over the picture, each
// in its own file:
//   - quality_grid: picks each plane's grid, the values modulo 8 that all of
//     the plane's samples take, to suit the picture as a whole;
//   - quality_quantizer: rebuilds each pixel as the Y, U and V on those grids,
//     each near its exact value, whose colour after the inverse transform
//     lies nearest the pixel;
//   - quality_routes: sends each sample through whichever neighbour's symbol
//     stands further up the rank model's list, band by band, and the band
//     goes out through the standard encoder's serial stage (write_symbols).
// The stream is read by every decoder.
#pragma once

#include "codec/bit_reader.h"
#include "codec/bit_writer.h"
#include "codec/picture_size.h"
#include "codec/planes.h"
#include "codec/rank_code.h"

namespace rankpic {

// As encode_image: RGB in, the reconstructed Y, U, V planes out, stream written.
void encode_image_for_quality(Planes& buffer, SymbolList& model, BitWriter& stream);

// The last stage alone: sends Y, U, V planes whose samples each lie on their
// plane's grid (congruent modulo 8 to its first sample, as the quantizer
// leaves them), and flushes the stream. For the benchmark, which measures
// other quantizers before it.
void encode_quantized_planes(const Planes& planes, SymbolList& model, BitWriter& stream);

}  // namespace rankpic
