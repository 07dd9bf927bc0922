// The public C and C++ interfaces over the codec. The codec works on three
// planes one after another; callers hand over interleaved RGB, so each call
// converts on the way in and out. Every call has its own state on the heap;
// its planes start out uninitialised, since the conversion or the decoder
// writes every sample before anything reads one.
#include "rankpic/rankpic.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "codec/image_codec.h"
#include "codec/interleave.h"
#include "codec/status.h"

#if RANKPIC_VERSION_MAJOR != RANKPIC_PROJECT_VERSION_MAJOR || \
    RANKPIC_VERSION_MINOR != RANKPIC_PROJECT_VERSION_MINOR || RANKPIC_VERSION_PATCH != RANKPIC_PROJECT_VERSION_PATCH
#error "the version in include/rankpic/rankpic.h differs from the project's version in CMakeLists.txt"
#endif

namespace rankpic {

static_assert(kPictureWidth == kImageWidth && kPictureHeight == kImageHeight);
static_assert(kPictureBytes == kImageBytes);
static_assert(kMaxStreamSize == kMaxStreamBytes);

namespace {

int code_of(Status status) {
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
  return RANKPIC_ERROR_INVALID_ARGUMENT;
}

Encoder encoder_of(Encoding encoding) { return encoding == Encoding::quality ? Encoder::quality : Encoder::standard; }

// Compresses `rgb`; `planes` ends up holding the reconstruction.
std::vector<std::uint8_t> compress(const std::uint8_t* rgb, Encoding encoding, ImageBuffer& planes) {
  planes_from_rgb(std::span<const std::uint8_t>(rgb, kImageBytes), planes);
  return compress_image(planes, encoder_of(encoding));
}

Error error_of(int code) { return Error{ErrorCode(code), rankpic_error_message(code)}; }

}  // namespace

Result<Encoded> encode(std::span<const std::uint8_t> rgb, Encoding encoding) noexcept {
  try {
    if (encoding != Encoding::standard && encoding != Encoding::quality) {
      return error_of(RANKPIC_ERROR_INVALID_ARGUMENT);
    }
    if (rgb.size() != kPictureBytes) {
      return Error{ErrorCode::picture_size,
                   "picture of " + std::to_string(rgb.size()) + " bytes, expected 640 x 400 x 3 = 768000"};
    }
    auto planes = std::make_unique_for_overwrite<ImageBuffer>();
    Encoded encoded;
    encoded.stream = compress(rgb.data(), encoding, *planes);
    encoded.reconstruction.resize(kPictureBytes);
    rgb_from_planes(*planes, std::span<std::uint8_t, kImageBytes>(encoded.reconstruction.data(), kImageBytes));
    return encoded;
  } catch (...) {  // only std::bad_alloc can arrive here
    return error_of(RANKPIC_ERROR_OUT_OF_MEMORY);
  }
}

Result<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stream) noexcept {
  try {
    auto planes = std::make_unique_for_overwrite<ImageBuffer>();
    if (const Status status = expand_image(stream, *planes); status != Status::ok) return error_of(code_of(status));
    std::vector<std::uint8_t> rgb(kPictureBytes);
    rgb_from_planes(*planes, std::span<std::uint8_t, kImageBytes>(rgb.data(), kImageBytes));
    return rgb;
  } catch (...) {
    return error_of(RANKPIC_ERROR_OUT_OF_MEMORY);
  }
}

}  // namespace rankpic

using namespace rankpic;

extern "C" int rankpic_encode(const std::uint8_t* rgb, std::size_t rgb_size, int encoder, std::uint8_t* stream,
                              std::size_t stream_capacity, std::size_t* stream_size, std::uint8_t* reconstruction) {
  if (!rgb || !stream_size || (!stream && stream_capacity > 0)) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (encoder != RANKPIC_ENCODER_STANDARD && encoder != RANKPIC_ENCODER_QUALITY) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (rgb_size != kPictureBytes) return RANKPIC_ERROR_PICTURE_SIZE;
  try {
    auto planes = std::make_unique_for_overwrite<ImageBuffer>();
    const std::vector<std::uint8_t> bytes =
        compress(rgb, encoder == RANKPIC_ENCODER_QUALITY ? Encoding::quality : Encoding::standard, *planes);
    *stream_size = bytes.size();
    if (bytes.size() > stream_capacity) return RANKPIC_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(stream, bytes.data(), bytes.size());
    if (reconstruction) rgb_from_planes(*planes, std::span<std::uint8_t, kImageBytes>(reconstruction, kImageBytes));
    return RANKPIC_OK;
  } catch (...) {
    return RANKPIC_ERROR_OUT_OF_MEMORY;
  }
}

extern "C" int rankpic_decode(const std::uint8_t* stream, std::size_t stream_size, std::uint8_t* rgb,
                              std::size_t rgb_capacity) {
  if ((!stream && stream_size > 0) || !rgb) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (rgb_capacity < kPictureBytes) return RANKPIC_ERROR_PICTURE_SIZE;
  try {
    auto planes = std::make_unique_for_overwrite<ImageBuffer>();
    const std::span<const std::uint8_t> bytes(stream, stream ? stream_size : 0);
    if (const Status status = expand_image(bytes, *planes); status != Status::ok) return code_of(status);
    rgb_from_planes(*planes, std::span<std::uint8_t, kImageBytes>(rgb, kImageBytes));
    return RANKPIC_OK;
  } catch (...) {
    return RANKPIC_ERROR_OUT_OF_MEMORY;
  }
}

// The codec's buffer type over the caller's memory: a std::array of bytes has
// the layout of the bytes themselves.
static_assert(sizeof(ImageBuffer) == kImageBytes && alignof(ImageBuffer) == 1);
ImageBuffer& planes_at(std::uint8_t* planes) { return *reinterpret_cast<ImageBuffer*>(planes); }

extern "C" int rankpic_encode_planes(std::uint8_t* planes, std::size_t planes_size, int encoder, std::uint8_t* stream,
                                     std::size_t stream_capacity, std::size_t* stream_size) {
  if (!planes || !stream_size || (!stream && stream_capacity > 0)) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (encoder != RANKPIC_ENCODER_STANDARD && encoder != RANKPIC_ENCODER_QUALITY) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (planes_size != kPictureBytes) return RANKPIC_ERROR_PICTURE_SIZE;
  const Encoder chosen = encoder == RANKPIC_ENCODER_QUALITY ? Encoder::quality : Encoder::standard;
  try {
    if (stream_capacity >= kMaxStreamBytes) {
      *stream_size = compress_image_into(planes_at(planes), chosen, stream);
      return RANKPIC_OK;
    }
    const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxStreamBytes);
    *stream_size = compress_image_into(planes_at(planes), chosen, room.get());
    if (*stream_size > stream_capacity) return RANKPIC_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(stream, room.get(), *stream_size);
    return RANKPIC_OK;
  } catch (...) {
    return RANKPIC_ERROR_OUT_OF_MEMORY;
  }
}

extern "C" int rankpic_decode_planes(const std::uint8_t* stream, std::size_t stream_size, std::uint8_t* planes,
                                     std::size_t planes_capacity) {
  if ((!stream && stream_size > 0) || !planes) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (planes_capacity < kPictureBytes) return RANKPIC_ERROR_PICTURE_SIZE;
  return code_of(expand_image(std::span<const std::uint8_t>(stream, stream ? stream_size : 0), planes_at(planes)));
}

extern "C" const char* rankpic_error_message(int code) {
  switch (code) {
    case RANKPIC_OK:
      return "no error";
    case RANKPIC_ERROR_INVALID_ARGUMENT:
      return "invalid argument: a null pointer or an unknown encoder";
    case RANKPIC_ERROR_PICTURE_SIZE:
      return "picture buffer is not 640 x 400 x 3 = 768000 bytes";
    case RANKPIC_ERROR_BUFFER_TOO_SMALL:
      return "the stream does not fit the output buffer";
    case RANKPIC_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    // The decoder's own words, so that every program reports a damaged stream alike.
    case RANKPIC_ERROR_STREAM_ENDS_EARLY:
      return status_message(Status::stream_ends_early);
    case RANKPIC_ERROR_RANK_PAST_LIST:
      return status_message(Status::rank_past_list);
    case RANKPIC_ERROR_ESCAPE_OF_LISTED_SYMBOL:
      return status_message(Status::escape_of_listed_symbol);
    case RANKPIC_ERROR_UPPER_IN_FIRST_ROW:
      return status_message(Status::upper_in_first_row);
    default:
      return "unknown error code";
  }
}

extern "C" const char* rankpic_version(void) { return RANKPIC_VERSION_STRING; }
