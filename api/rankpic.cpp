// The public C interface over the codec's two entries, encode_picture and
// decode_picture. The C++ interface in rankpic.hpp is written inline over these.
#include "rankpic/rankpic.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "codec/picture_codec.h"
#include "codec/picture_size.h"
#include "codec/planes.h"
#include "codec/status.h"

#if RANKPIC_VERSION_MAJOR != RANKPIC_PROJECT_VERSION_MAJOR || \
    RANKPIC_VERSION_MINOR != RANKPIC_PROJECT_VERSION_MINOR || RANKPIC_VERSION_PATCH != RANKPIC_PROJECT_VERSION_PATCH
#error "the version in include/rankpic/rankpic.h differs from the project's version in CMakeLists.txt"
#endif

namespace rankpic {

static_assert(RANKPIC_WIDTH == kPictureWidth && RANKPIC_HEIGHT == kPictureHeight);
static_assert(RANKPIC_PICTURE_BYTES == kPictureBytes);
static_assert(RANKPIC_MAX_STREAM_BYTES == kMaxStreamBytes);

namespace {

constexpr PixelLayout kInterleaved{PixelOrder::rgb, 3 * kPictureWidth};
constexpr PixelLayout kPlanar{PixelOrder::planar, kPictureWidth};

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

Encoder encoder_of(int encoder) { return encoder == RANKPIC_ENCODER_QUALITY ? Encoder::quality : Encoder::standard; }

// Whether two byte ranges share memory, for buffers a caller may hand in
// overlapping. Compared as integers: the ranges need not be parts of one object.
bool overlap(const void* a, std::size_t a_size, const void* b, std::size_t b_size) {
  if (!a || !b || a_size == 0 || b_size == 0) return false;
  const auto a_start = reinterpret_cast<std::uintptr_t>(a), b_start = reinterpret_cast<std::uintptr_t>(b);
  return a_start < b_start ? b_start - a_start < a_size : a_start - b_start < b_size;
}

// The checks both encode calls make, in the order they report them.
int check_encode_arguments(const std::uint8_t* picture, std::size_t picture_size, int encoder,
                           const std::uint8_t* stream, std::size_t stream_capacity, const std::size_t* stream_size) {
  if (picture_size != kPictureBytes) return RANKPIC_ERROR_PICTURE_SIZE;
  if (!picture || !stream_size || (!stream && stream_capacity > 0)) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (encoder != RANKPIC_ENCODER_STANDARD && encoder != RANKPIC_ENCODER_QUALITY) return RANKPIC_ERROR_INVALID_ARGUMENT;
  // The length is stored once the stream is written: it cannot be in the stream.
  if (overlap(stream_size, sizeof *stream_size, stream, stream_capacity)) return RANKPIC_ERROR_INVALID_ARGUMENT;
  return RANKPIC_OK;
}

int check_decode_arguments(const std::uint8_t* stream, std::size_t stream_size, const std::uint8_t* picture,
                           std::size_t picture_capacity) {
  if ((!stream && stream_size > 0) || !picture) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (picture_capacity < kPictureBytes) return RANKPIC_ERROR_PICTURE_SIZE;
  return RANKPIC_OK;
}

// Runs `encode(out)`, which writes a stream to `out` and returns its length,
// into `stream`: in place where it has room for the longest stream and shares
// no memory with `input`, which the encoder reads while it writes; else
// through a buffer of its own.
template <typename Encode>
int encode_into(const std::uint8_t* input, std::uint8_t* stream, std::size_t stream_capacity, std::size_t* stream_size,
                Encode encode) {
  if (stream_capacity >= RANKPIC_MAX_STREAM_BYTES && !overlap(stream, stream_capacity, input, kPictureBytes)) {
    *stream_size = encode(stream);
    return RANKPIC_OK;
  }
  const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(RANKPIC_MAX_STREAM_BYTES);
  *stream_size = encode(room.get());
  if (*stream_size > stream_capacity) return RANKPIC_ERROR_BUFFER_TOO_SMALL;
  std::memcpy(stream, room.get(), *stream_size);
  return RANKPIC_OK;
}

// Encodes the picture in `layout` into `stream`.
int encode_in(const std::uint8_t* picture, PixelLayout layout, int encoder, std::uint8_t* stream,
              std::size_t stream_capacity, std::size_t* stream_size) {
  return encode_into(picture, stream, stream_capacity, stream_size, [&](std::uint8_t* out) {
    return encode_picture(picture, layout, encoder_of(encoder), out, RANKPIC_MAX_STREAM_BYTES);
  });
}

int decode_planes(const std::uint8_t* stream, std::size_t stream_size, std::uint8_t* planes) {
  return code_of(decode_picture(std::span<const std::uint8_t>(stream, stream ? stream_size : 0), planes, kPlanar));
}

}  // namespace

}  // namespace rankpic

using namespace rankpic;

extern "C" int rankpic_encode_threads(const std::uint8_t* rgb, std::size_t rgb_size, int encoder, std::uint8_t* stream,
                                      std::size_t stream_capacity, std::size_t* stream_size,
                                      std::uint8_t* reconstruction, int threads) {
  if (int code = check_encode_arguments(rgb, rgb_size, encoder, stream, stream_capacity, stream_size)) return code;
  // The picture is read before anything is written, so it may share memory
  // with either output; the outputs, both written, may not share theirs.
  const std::size_t reconstruction_size = reconstruction ? kPictureBytes : 0;
  if (overlap(stream, stream_capacity, reconstruction, reconstruction_size) ||
      overlap(stream_size, sizeof *stream_size, reconstruction, reconstruction_size)) {
    return RANKPIC_ERROR_INVALID_ARGUMENT;
  }
  (void)threads;  // the codec runs on the calling thread
  try {
    if (int code = encode_in(rgb, kInterleaved, encoder, stream, stream_capacity, stream_size)) return code;
    if (!reconstruction) return RANKPIC_OK;
    // What a decode of the stream gives back, from the stream just written;
    // the picture has been read, so the reconstruction may be its memory.
    return code_of(decode_picture(std::span<const std::uint8_t>(stream, *stream_size), reconstruction, kInterleaved));
  } catch (...) {  // only std::bad_alloc can arrive here
    return RANKPIC_ERROR_OUT_OF_MEMORY;
  }
}

extern "C" int rankpic_decode_threads(const std::uint8_t* stream, std::size_t stream_size, std::uint8_t* rgb,
                                      std::size_t rgb_capacity, int threads) {
  if (int code = check_decode_arguments(stream, stream_size, rgb, rgb_capacity)) return code;
  (void)threads;
  try {
    // Decoded aside, and written to the caller's picture only once the whole
    // stream has been read, so that a damaged stream leaves it alone.
    const auto decoded = std::make_unique_for_overwrite<std::uint8_t[]>(kPictureBytes);
    const int code = code_of(
        decode_picture(std::span<const std::uint8_t>(stream, stream ? stream_size : 0), decoded.get(), kInterleaved));
    if (code == RANKPIC_OK) std::memcpy(rgb, decoded.get(), kPictureBytes);
    return code;
  } catch (...) {
    return RANKPIC_ERROR_OUT_OF_MEMORY;
  }
}

extern "C" int rankpic_encode_planes_threads(std::uint8_t* planes, std::size_t planes_size, int encoder,
                                             std::uint8_t* stream, std::size_t stream_capacity,
                                             std::size_t* stream_size, int threads) {
  if (int code = check_encode_arguments(planes, planes_size, encoder, stream, stream_capacity, stream_size)) {
    return code;
  }
  try {
    (void)threads;
    return encode_in(planes, kPlanar, encoder, stream, stream_capacity, stream_size);
  } catch (...) {
    return RANKPIC_ERROR_OUT_OF_MEMORY;
  }
}

extern "C" int rankpic_decode_planes_threads(const std::uint8_t* stream, std::size_t stream_size, std::uint8_t* planes,
                                             std::size_t planes_capacity, int threads) {
  if (int code = check_decode_arguments(stream, stream_size, planes, planes_capacity)) return code;
  // The decoder writes the planes while it still reads the stream: a stream
  // held in the planes' memory is read from a copy. No more of it is read
  // than the longest stream.
  const std::size_t read = std::min<std::size_t>(stream ? stream_size : 0, RANKPIC_MAX_STREAM_BYTES);
  (void)threads;
  if (!overlap(stream, read, planes, kPictureBytes)) return decode_planes(stream, stream_size, planes);
  try {
    const auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(read);
    std::memcpy(copy.get(), stream, read);
    return decode_planes(copy.get(), read, planes);
  } catch (...) {
    return RANKPIC_ERROR_OUT_OF_MEMORY;
  }
}

extern "C" int rankpic_encode(const std::uint8_t* rgb, std::size_t rgb_size, int encoder, std::uint8_t* stream,
                              std::size_t stream_capacity, std::size_t* stream_size, std::uint8_t* reconstruction) {
  return rankpic_encode_threads(rgb, rgb_size, encoder, stream, stream_capacity, stream_size, reconstruction, 1);
}

extern "C" int rankpic_decode(const std::uint8_t* stream, std::size_t stream_size, std::uint8_t* rgb,
                              std::size_t rgb_capacity) {
  return rankpic_decode_threads(stream, stream_size, rgb, rgb_capacity, 1);
}

extern "C" int rankpic_encode_planes(std::uint8_t* planes, std::size_t planes_size, int encoder, std::uint8_t* stream,
                                     std::size_t stream_capacity, std::size_t* stream_size) {
  return rankpic_encode_planes_threads(planes, planes_size, encoder, stream, stream_capacity, stream_size, 1);
}

extern "C" int rankpic_decode_planes(const std::uint8_t* stream, std::size_t stream_size, std::uint8_t* planes,
                                     std::size_t planes_capacity) {
  return rankpic_decode_planes_threads(stream, stream_size, planes, planes_capacity, 1);
}

extern "C" int rankpic_planes_from_rgb(const std::uint8_t* rgb, std::size_t first, std::size_t count,
                                       std::uint8_t* planes) {
  if (!rgb || !planes || first > kPlaneSize || count > kPlaneSize - first) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (overlap(rgb, 3 * count, planes, kPictureBytes)) return RANKPIC_ERROR_INVALID_ARGUMENT;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < 3; ++c) planes[c * kPlaneSize + first + i] = rgb[3 * i + c];
  }
  return RANKPIC_OK;
}

extern "C" int rankpic_rgb_from_planes(const std::uint8_t* planes, std::size_t first, std::size_t count,
                                       std::uint8_t* rgb) {
  if (!rgb || !planes || first > kPlaneSize || count > kPlaneSize - first) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (overlap(rgb, 3 * count, planes, kPictureBytes)) return RANKPIC_ERROR_INVALID_ARGUMENT;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < 3; ++c) rgb[3 * i + c] = planes[c * kPlaneSize + first + i];
  }
  return RANKPIC_OK;
}

extern "C" const char* rankpic_error_message(int code) {
  switch (code) {
    case RANKPIC_OK:
      return "no error";
    case RANKPIC_ERROR_INVALID_ARGUMENT:
      return "invalid argument: a null pointer, an unknown encoder, a range past the picture or overlapping outputs";
    case RANKPIC_ERROR_PICTURE_SIZE:
      return "picture buffer is not 640 x 400 x 3 = 768000 bytes";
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
