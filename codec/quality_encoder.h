// An encoder that spends the format's freedom on fidelity. A decoder rebuilds
// whatever residual step and predictor the encoder sends, so the encoder may
// choose any of them. This one
//   - picks each plane's first sample, and with it the grid of values modulo 8
//     that every sample of the plane can take, to suit the plane as a whole;
//   - rebuilds each sample as the grid value either side of its ideal that
//     costs least, weighing the error where it shows, in RGB after the inverse
//     transform (a later plane leans against the errors of the earlier ones),
//     against the bits the rank model would spend;
//   - sends it through whichever neighbour codes it in fewer bits.
// The stream is read by every decoder.
#pragma once

#include "codec/bit_reader.h"
#include "codec/bit_writer.h"
#include "codec/picture_size.h"
#include "codec/planes.h"
#include "codec/rank_code.h"

namespace rankpic {

// RGB planes in, the reconstructed Y, U, V planes out, the stream written
// (within the writer's room; past it only counted).
void encode_image_for_quality(Planes& buffer, SymbolList& model, BitWriter& stream);

}  // namespace rankpic
