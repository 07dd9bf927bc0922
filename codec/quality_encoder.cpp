/*
 * Chooses grid offsets for the whole picture, quantizes every row onto them in place, then sends
 * each plane band by band.
 */
#include "codec/quality_encoder.h"

#include "codec/plane_encoder.h"
#include "codec/quality_grid.h"
#include "codec/quality_quantizer.h"
#include "codec/quality_routes.h"

namespace rankpic {

void encode_image_for_quality(Planes& buffer, SymbolList& model, BitWriter& stream) {
  const GridOffsets offsets = choose_grid_offsets(buffer);
  quantize_rows(buffer, offsets, 0, kPictureHeight);
  encode_quantized_planes(buffer, model, stream);
}

void encode_quantized_planes(const Planes& planes, SymbolList& shared_model, BitWriter& shared_stream) {
  const auto route_row = kernels::quality_kernels().route_row;
  // Local copies whose addresses never escape, as in encode_plane.
  SymbolList model = shared_model;
  BitWriter stream = shared_stream;
  std::uint8_t packed[kPackedBandBytes]{};
  for (int p = 0; p < kPlaneCount; ++p) {
    const std::uint8_t* const plane = plane_of(planes, p);
    for (int row = 0; row < kPictureHeight; row += kBandRows) {
      // Routes read the list as the previous band's write_band left it, so choosing and writing
      // must alternate band by band.
      choose_routes(plane, row, leading_symbols(model), packed, route_row);
      write_band(packed, row, model, stream);
    }
  }
  // The flush comes before the copies go back, so the caller's stream ends with every bit.
  flush_bits(stream);
  shared_model = model;
  shared_stream = stream;
}

}  // namespace rankpic
