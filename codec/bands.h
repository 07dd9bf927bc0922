// How the coders cut a plane into bands of rows and hold a band's symbols
// between their two stages, the data-parallel one and the serial one.
//
// A symbol is held in a byte, packed as symbol / 8, its literal
// (docs/FORMAT.md, section 5): bit 5 the predictor, bits 0..4 the residual / 8.
// The first sample of a plane is held as it is.
#pragma once

#include <cstddef>

#include "codec/picture_size.h"
#include "codec/planes.h"

namespace rankpic {

static_assert(kPlaneSize == kPictureWidth * kPictureHeight && kPlaneCount * std::size_t{kPlaneSize} == kPictureBytes);

inline constexpr int kResidualMask = 0xF8;  // 11111000: the five high bits of a residual
inline constexpr int kUpperFlag = 256;      // symbol bit 8: predicted from the sample above
inline constexpr int kPackedUpperFlag = kUpperFlag >> 3;

// Rows go from stage to stage in bands of this many.
inline constexpr int kBandRows = 8;
inline constexpr int kBandSamples = kBandRows * kPictureWidth;
inline constexpr int kPlaneBands = kPictureHeight / kBandRows;
static_assert(kPictureHeight % kBandRows == 0);

// A band's literals take kBandSamples bytes; the serial stages read and
// write whole words, up to kPackedSlack bytes past the end.
inline constexpr int kPackedSlack = 32;
inline constexpr int kPackedBandBytes = kBandSamples + kPackedSlack;

// A band of one plane with the row above it, as the encoder works it out and
// the decoder rebuilds the last plane: row 0 is the rebuilt row above (of the
// band before), rows 1 .. kBandRows the band's own.
inline constexpr int kBandWithRowAboveBytes = (kBandRows + 1) * kPictureWidth;

}  // namespace rankpic
