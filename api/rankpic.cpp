// The public C interface over the codec's one entry per direction. This file
// owns what the codec leaves to its caller: the arguments' checks, the sharing
// rules, the public codes for the codec's values, and that nothing thrown
// crosses into C. The C++ interface in rankpic.hpp is written inline over it.
#include "rankpic/rankpic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "api/picture_geometry.h"
#include "codec/picture_codec.h"

namespace rankpic {

static_assert(RANKPIC_WIDTH == kPictureWidth && RANKPIC_HEIGHT == kPictureHeight);
static_assert(RANKPIC_PICTURE_BYTES == kPictureBytes);

// Callers size their stream buffers by the public constant, so it must be the
// codec's bound exactly (docs/FORMAT.md, section 10, derives it).
static_assert(RANKPIC_MAX_STREAM_BYTES == kMaxStreamBytes);

namespace {

// The public codes of the codec's outcomes. The codec keeps values of its own,
// so that it needs nothing of the public header; the numbers the public
// header promises are kept here.
rankpic_status public_status(Status status) {
  switch (status) {
    case Status::ok:
      return RANKPIC_OK;
    case Status::stream_ends_early:
      return RANKPIC_ERROR_STREAM_ENDS_EARLY;
    case Status::rank_past_list:
      return RANKPIC_ERROR_RANK_PAST_LIST;
    case Status::escape_of_listed_symbol:
      return RANKPIC_ERROR_ESCAPE_OF_LISTED_SYMBOL;
    case Status::upper_in_first_row:
      return RANKPIC_ERROR_UPPER_IN_FIRST_ROW;
  }
  // A value the codec added without a public code: still a damaged stream.
  return RANKPIC_ERROR_STREAM_ENDS_EARLY;
}

// The enums arrive from C as plain integers, so any value may come: these
// accept only the named ones.
std::optional<Encoder> codec_encoder(int encoder) {
  switch (encoder) {
    case RANKPIC_ENCODER_STANDARD:
      return Encoder::standard;
    case RANKPIC_ENCODER_QUALITY:
      return Encoder::quality;
    default:
      return std::nullopt;
  }
}

std::optional<PixelOrder> codec_order(int layout) {
  switch (layout) {
    case RANKPIC_LAYOUT_RGB:
      return PixelOrder::rgb;
    case RANKPIC_LAYOUT_BGR:
      return PixelOrder::bgr;
    case RANKPIC_LAYOUT_RGBA:
      return PixelOrder::rgba;
    case RANKPIC_LAYOUT_BGRA:
      return PixelOrder::bgra;
    case RANKPIC_LAYOUT_PLANAR:
      return PixelOrder::planar;
    default:
      return std::nullopt;
  }
}

// What both directions check of the picture, in the order the codes are
// reported: a null pointer, an unknown layout or a stride shorter than a row,
// then a buffer too small for the layout.
struct Picture {
  PictureGeometry geometry;
  PixelLayout layout;
};

rankpic_status check_picture(const std::uint8_t* pixels, std::size_t pixels_size, int layout, std::size_t stride,
                             Picture& picture) {
  const std::optional<PixelOrder> order = codec_order(layout);
  if (!pixels || !order || !geometry_of(*order, stride, picture.geometry)) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (pixels_size < picture.geometry.extent()) return RANKPIC_ERROR_PICTURE_SIZE;
  picture.layout = PixelLayout{*order, picture.geometry.stride};
  return RANKPIC_OK;
}

// The value C passed in an enum parameter. C may pass any int there, outside
// the enum's range, so the bits are read as an integer, never loaded as the
// enum (a sanitizer would rightly object to that).
template <class Enum>
int raw_value(const Enum& value) {
  std::underlying_type_t<Enum> bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  return int(bits);
}

// An address as an integer: the ranges compared below need not lie in one
// object, so they are compared as numbers, not as pointers.
std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

}  // namespace rankpic

using namespace rankpic;

extern "C" size_t rankpic_pixels_size(rankpic_layout layout, size_t stride) {
  const std::optional<PixelOrder> order = codec_order(raw_value(layout));
  PictureGeometry geometry;
  return order && geometry_of(*order, stride, geometry) ? geometry.extent() : 0;
}

extern "C" size_t rankpic_max_stream_size(void) { return RANKPIC_MAX_STREAM_BYTES; }

extern "C" rankpic_status rankpic_encode(const uint8_t* pixels, size_t pixels_size, rankpic_layout layout,
                                         size_t stride, rankpic_encoder encoder, uint8_t* stream,
                                         size_t stream_capacity, size_t* stream_size) {
  try {
    const std::optional<Encoder> codec_choice = codec_encoder(raw_value(encoder));
    if (!stream_size || (!stream && stream_capacity > 0) || !codec_choice) return RANKPIC_ERROR_INVALID_ARGUMENT;
    Picture picture;
    if (rankpic_status code = check_picture(pixels, pixels_size, raw_value(layout), stride, picture)) return code;
    const PictureGeometry& geometry = picture.geometry;
    // The encoder reads the picture while it writes the stream, and the
    // length is stored last: none of the three may share memory.
    const ByteRange stream_bytes{address(stream), stream_capacity};
    const ByteRange length_bytes{address(stream_size), sizeof *stream_size};
    if (stream_bytes.overlaps(length_bytes) || geometry.overlaps(address(pixels), stream_bytes) ||
        geometry.overlaps(address(pixels), length_bytes)) {
      return RANKPIC_ERROR_INVALID_ARGUMENT;
    }
    // With no room at all the encoder still counts the stream; it is given a
    // pointer it never writes through rather than a null one.
    std::uint8_t no_room;
    *stream_size = encode_picture(pixels, picture.layout, *codec_choice, stream ? stream : &no_room, stream_capacity);
    return *stream_size > stream_capacity ? RANKPIC_ERROR_BUFFER_TOO_SMALL : RANKPIC_OK;
  } catch (...) {
    // The codec throws nothing but std::bad_alloc, and no exception may
    // cross into C, where it would end the caller's process.
    return RANKPIC_ERROR_OUT_OF_MEMORY;
  }
}

extern "C" rankpic_status rankpic_decode(const uint8_t* stream, size_t stream_size, uint8_t* pixels, size_t pixels_size,
                                         rankpic_layout layout, size_t stride) {
  try {
    if (!stream && stream_size > 0) return RANKPIC_ERROR_INVALID_ARGUMENT;
    Picture picture;
    if (rankpic_status code = check_picture(pixels, pixels_size, raw_value(layout), stride, picture)) return code;
    const PictureGeometry& geometry = picture.geometry;
    // No stream is longer than the bound, so no byte past it is read, nor
    // counted as shared with the picture.
    const std::size_t readable = stream ? std::min<std::size_t>(stream_size, RANKPIC_MAX_STREAM_BYTES) : 0;
    // The picture is rebuilt while the stream is still being read. Padding
    // between rows is never written, so a stream may lie there.
    if (geometry.overlaps(address(pixels), ByteRange{address(stream), readable})) {
      return RANKPIC_ERROR_INVALID_ARGUMENT;
    }
    return public_status(decode_picture(std::span<const std::uint8_t>(stream, readable), pixels, picture.layout));
  } catch (...) {
    return RANKPIC_ERROR_OUT_OF_MEMORY;
  }
}

extern "C" const char* rankpic_error_message(int code) {
  switch (code) {
    case RANKPIC_OK:
      return "no error";
    case RANKPIC_ERROR_INVALID_ARGUMENT:
      return "invalid argument: a null pointer, an unknown layout or encoder, a stride shorter than a row, or "
             "buffers that share memory";
    case RANKPIC_ERROR_PICTURE_SIZE:
      return "the pixel buffer is smaller than the picture's layout and stride need";
    case RANKPIC_ERROR_BUFFER_TOO_SMALL:
      return "the stream does not fit the output buffer";
    case RANKPIC_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    // A stream has no magic number, so any bytes may come here: a file that
    // is no stream at all fails in one of these ways too, and the words say so.
    case RANKPIC_ERROR_STREAM_ENDS_EARLY:
      return "not a rankpic stream, or a damaged one: it ends before the picture is complete";
    case RANKPIC_ERROR_RANK_PAST_LIST:
      return "not a rankpic stream, or a damaged one: rank past the end of the symbol list";
    case RANKPIC_ERROR_ESCAPE_OF_LISTED_SYMBOL:
      return "not a rankpic stream, or a damaged one: escape of a symbol already listed";
    case RANKPIC_ERROR_UPPER_IN_FIRST_ROW:
      return "not a rankpic stream, or a damaged one: upper-neighbour symbol in the first row of a plane";
    default:
      return "unknown error code";
  }
}

extern "C" const char* rankpic_version(void) { return RANKPIC_VERSION_STRING; }
