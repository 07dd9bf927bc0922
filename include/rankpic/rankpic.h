/* rankpic: a codec for true-colour pictures of exactly 640 x 400 pixels.
 *
 * The C interface. Pictures are interleaved 8-bit RGB, row by row from the
 * top, three bytes per pixel with no padding: RANKPIC_PICTURE_BYTES bytes.
 * Streams are the headerless bytes the rankpic program writes to "a".
 *
 * Every function works only on the memory passed to it: no global state, safe
 * to call from many threads at once. Nothing is printed; errors come back as a
 * code, and rankpic_error_message turns a code into text. On any error the
 * output buffers are left as they were, except the planes of the planar calls,
 * which those use as working memory.
 *
 * Buffers may share memory where a call reads one completely before it writes
 * the other, and each function below says which: a stream may be decoded in
 * the very buffer it came in, for instance. Where sharing would give a wrong
 * result, the call returns RANKPIC_ERROR_INVALID_ARGUMENT instead. */
#ifndef RANKPIC_RANKPIC_H
#define RANKPIC_RANKPIC_H

#include <stddef.h>
#include <stdint.h>

#define RANKPIC_VERSION_MAJOR 0
#define RANKPIC_VERSION_MINOR 1
#define RANKPIC_VERSION_PATCH 0
#define RANKPIC_VERSION_STRING "0.1.0"
/* major * 10000 + minor * 100 + patch, for #if comparisons */
#define RANKPIC_VERSION_NUMBER (RANKPIC_VERSION_MAJOR * 10000 + RANKPIC_VERSION_MINOR * 100 + RANKPIC_VERSION_PATCH)

#define RANKPIC_WIDTH 640
#define RANKPIC_HEIGHT 400
#define RANKPIC_PICTURE_BYTES 768000u /* RANKPIC_WIDTH * RANKPIC_HEIGHT * 3 */
/* No stream is longer: an output buffer of this size always suffices, and a
 * decoder never reads past this many bytes. */
#define RANKPIC_MAX_STREAM_BYTES 4224035u

/* The library is built with hidden symbols; only these are exported. */
#if defined(__GNUC__)
#define RANKPIC_API __attribute__((visibility("default")))
#else
#define RANKPIC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every outcome of a call: one list, used by the codec inside as well.
 * 0 is success; the values never change meaning. rankpic_error_message names
 * each one. */
typedef enum rankpic_status {
  RANKPIC_OK = 0,
  RANKPIC_ERROR_INVALID_ARGUMENT = 1,        /* a null pointer, an unknown encoder or outputs that overlap */
  RANKPIC_ERROR_PICTURE_SIZE = 2,            /* a picture buffer of other than RANKPIC_PICTURE_BYTES */
  RANKPIC_ERROR_BUFFER_TOO_SMALL = 3,        /* the stream does not fit the output buffer */
  RANKPIC_ERROR_OUT_OF_MEMORY = 4,           /* the working memory could not be allocated */
  RANKPIC_ERROR_STREAM_ENDS_EARLY = 5,       /* the stream ends before the picture is complete */
  RANKPIC_ERROR_RANK_PAST_LIST = 6,          /* damaged stream */
  RANKPIC_ERROR_ESCAPE_OF_LISTED_SYMBOL = 7, /* damaged stream */
  RANKPIC_ERROR_UPPER_IN_FIRST_ROW = 8       /* damaged stream */
} rankpic_status;

/* Which encoder writes the stream. Every decoder reads the streams of both. */
typedef enum rankpic_encoder {
  RANKPIC_ENCODER_STANDARD = 0, /* the very bytes the rankpic program writes */
  RANKPIC_ENCODER_QUALITY = 1   /* closer to the original picture at no more bits */
} rankpic_encoder;

/* Compresses the picture `rgb` (`rgb_size` must be RANKPIC_PICTURE_BYTES) into
 * `stream`, which has room for `stream_capacity` bytes, and stores the stream's
 * length in `*stream_size`. If the stream does not fit, returns
 * RANKPIC_ERROR_BUFFER_TOO_SMALL with the needed length in `*stream_size`.
 * `reconstruction` is NULL or RANKPIC_PICTURE_BYTES of memory that receives
 * the picture a decode of the stream gives back.
 * Sharing: `rgb` may overlap `stream` and `reconstruction` (it may be either
 * of them itself); `stream` (all `stream_capacity` bytes), `reconstruction`
 * and `*stream_size` must not overlap one another. */
RANKPIC_API int rankpic_encode(const uint8_t* rgb, size_t rgb_size, int encoder, uint8_t* stream,
                               size_t stream_capacity, size_t* stream_size, uint8_t* reconstruction);

/* Expands `stream` into the picture `rgb`, which has room for `rgb_capacity`
 * bytes (at least RANKPIC_PICTURE_BYTES). Bytes past the end of the picture's
 * stream are ignored.
 * Sharing: `stream` and `rgb` may overlap in any way. */
RANKPIC_API int rankpic_decode(const uint8_t* stream, size_t stream_size, uint8_t* rgb, size_t rgb_capacity);

/* The same on planar RGB, for programs that hold pictures that way or want no
 * picture-sized copy: `planes` is the red, green and blue planes one after
 * another, RANKPIC_WIDTH * RANKPIC_HEIGHT bytes each, rows from the top
 * (`planes_size` must be RANKPIC_PICTURE_BYTES). rankpic_encode_planes works
 * in the planes, which hold nothing useful afterwards (nor do the planes of
 * rankpic_decode_planes after an error), and writes the stream
 * straight into `stream` when `stream_capacity` is at least
 * RANKPIC_MAX_STREAM_BYTES (pages past the stream's end are never touched).
 * Sharing: `stream` may overlap `planes`, whose memory can so be reused for
 * the stream (it then goes through a buffer of the call's own); `*stream_size`
 * must not lie in `stream`. In rankpic_decode_planes `stream` may overlap
 * `planes`, at the cost of a copy of the stream. */
RANKPIC_API int rankpic_encode_planes(uint8_t* planes, size_t planes_size, int encoder, uint8_t* stream,
                                      size_t stream_capacity, size_t* stream_size);
RANKPIC_API int rankpic_decode_planes(const uint8_t* stream, size_t stream_size, uint8_t* planes,
                                      size_t planes_capacity);

/* The four calls above with a number of threads. With `threads` 1 (or less) a
 * call runs on the calling thread alone, exactly as the calls above do. With 2
 * or more, the standard encoder and the decoder start one more thread for the
 * time of the call and split the work with it: one reads or writes the rank
 * code, which goes symbol by symbol, while the other works out or rebuilds the
 * samples of the bands of rows just before or after. That pays on a machine
 * with a core to spare, and not when none is free. The bytes written are the
 * same as with one thread. The quality encoder runs on the calling thread
 * alone. Where no thread can be started the call runs on the calling thread
 * alone. The calls keep no state and start no thread that outlives them. */
RANKPIC_API int rankpic_encode_threads(const uint8_t* rgb, size_t rgb_size, int encoder, uint8_t* stream,
                                       size_t stream_capacity, size_t* stream_size, uint8_t* reconstruction,
                                       int threads);
RANKPIC_API int rankpic_decode_threads(const uint8_t* stream, size_t stream_size, uint8_t* rgb, size_t rgb_capacity,
                                       int threads);
RANKPIC_API int rankpic_encode_planes_threads(uint8_t* planes, size_t planes_size, int encoder, uint8_t* stream,
                                              size_t stream_capacity, size_t* stream_size, int threads);
RANKPIC_API int rankpic_decode_planes_threads(const uint8_t* stream, size_t stream_size, uint8_t* planes,
                                              size_t planes_capacity, int threads);

/* Moves `count` pixels, from pixel `first` on, between interleaved RGB and
 * planar RGB: `rgb` holds just those pixels, `planes` the whole planar
 * picture. A program can so read or write a picture file a band at a time
 * around the planar calls, with no second picture-sized buffer. Returns
 * RANKPIC_ERROR_INVALID_ARGUMENT for a null pointer, a range past the last
 * pixel, or an `rgb` (its 3 * `count` bytes) that overlaps the planes. */
RANKPIC_API int rankpic_planes_from_rgb(const uint8_t* rgb, size_t first, size_t count, uint8_t* planes);
RANKPIC_API int rankpic_rgb_from_planes(const uint8_t* planes, size_t first, size_t count, uint8_t* rgb);

/* A sentence describing an error code, e.g. "out of memory".
 * The text is static; never free it. */
RANKPIC_API const char* rankpic_error_message(int code);

/* The library's version, e.g. "0.1.0"; may differ from the header's
 * RANKPIC_VERSION_STRING when a program runs with a newer shared library. */
RANKPIC_API const char* rankpic_version(void);

#ifdef __cplusplus
}
#endif

#endif
