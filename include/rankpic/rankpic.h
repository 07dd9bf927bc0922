/* rankpic: a codec for true-colour pictures of exactly 640 x 400 pixels.
 *
 * The C interface. Pictures are 8-bit RGB in the caller's memory, in one of
 * the layouts of rankpic_layout, with a row stride; the plainest is
 * interleaved RGB, three bytes a pixel with no padding: RANKPIC_PICTURE_BYTES
 * bytes. Streams are the headerless bytes the rankpic program writes to "a".
 *
 * Every function works only on the memory passed to it, but for the quality
 * encoder's working memory, which each thread that uses it keeps for itself
 * (rankpic_encode says how much, and until when): no global state, nothing
 * shared between threads, safe to call from many threads at once. Nothing is
 * printed and nothing is thrown; errors come back as a code, and
 * rankpic_error_message turns a code into text. A call that returns
 * RANKPIC_ERROR_INVALID_ARGUMENT or RANKPIC_ERROR_PICTURE_SIZE has written
 * nothing. Each function says which of its buffers may share memory; where
 * sharing would give a wrong result, the call returns
 * RANKPIC_ERROR_INVALID_ARGUMENT instead. */
#ifndef RANKPIC_RANKPIC_H
#define RANKPIC_RANKPIC_H

#include <stddef.h>
#include <stdint.h>

#include "rankpic/version.h"

#define RANKPIC_WIDTH 640
#define RANKPIC_HEIGHT 400
#define RANKPIC_PICTURE_BYTES 768000u /* RANKPIC_WIDTH * RANKPIC_HEIGHT * 3 */
/* No stream is longer: an output buffer of this size always suffices, and a
 * decoder never reads past this many bytes. */
#define RANKPIC_MAX_STREAM_BYTES 4224035u

/* The library is built with hidden symbols; only these are exported. A
 * Windows DLL exports what is marked for export while it is built; programs
 * that call it need no mark of their own. */
#if defined(_WIN32) && defined(RANKPIC_BUILDING_DLL)
#define RANKPIC_API __declspec(dllexport)
#elif defined(__GNUC__) && !defined(_WIN32)
#define RANKPIC_API __attribute__((visibility("default")))
#else
#define RANKPIC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every outcome of a call: one list. 0 is success; the values never change
 * meaning. rankpic_error_message names each one. */
typedef enum rankpic_status {
  RANKPIC_OK = 0,
  RANKPIC_ERROR_INVALID_ARGUMENT = 1,        /* a null pointer, an unknown layout or encoder, a stride shorter
                                                than a row, or buffers that share memory where they must not */
  RANKPIC_ERROR_PICTURE_SIZE = 2,            /* the pixel buffer is smaller than its layout needs */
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

/* How the caller's pixels lie in memory: rows from the top, `stride` bytes
 * from the start of one row to the start of the next (0: rows follow each
 * other with no padding). Interleaved layouts take 3 or 4 bytes a pixel in the
 * order their name gives; the fourth byte (alpha, or padding) is ignored when
 * encoding and set to 255 when decoding. PLANAR is three planes of one byte a
 * sample, red, green and blue, each 400 rows of `stride` bytes
 * (stride x 400 bytes after the plane before). */
typedef enum rankpic_layout {
  RANKPIC_LAYOUT_RGB = 0,
  RANKPIC_LAYOUT_BGR = 1,
  RANKPIC_LAYOUT_RGBA = 2,
  RANKPIC_LAYOUT_BGRA = 3,
  RANKPIC_LAYOUT_PLANAR = 4
} rankpic_layout;

/* The bytes a picture in `layout` with `stride` spans, from its first byte to
 * its last (RANKPIC_PICTURE_BYTES for RGB with stride 0 or 1920); 0 for an
 * unknown layout, a stride shorter than a row, or a stride so long that the
 * picture would span more bytes than a size_t counts. */
RANKPIC_API size_t rankpic_pixels_size(rankpic_layout layout, size_t stride);

/* No stream is longer than this (RANKPIC_MAX_STREAM_BYTES): a stream buffer
 * of this size always suffices. */
RANKPIC_API size_t rankpic_max_stream_size(void);

/* Compresses the picture at `pixels` (`pixels_size` bytes, at least
 * rankpic_pixels_size(layout, stride)) into `stream`, which has room for
 * `stream_capacity` bytes, and stores the stream's length in `*stream_size`.
 * If the stream does not fit, returns RANKPIC_ERROR_BUFFER_TOO_SMALL with the
 * needed length in `*stream_size` and the first `stream_capacity` bytes of the
 * stream written.
 * Memory: the standard encoder uses no working memory of picture or stream
 * size. The quality encoder works in 768,000 bytes of its own for each thread
 * that calls it: allocated at that thread's first quality encode, reused by
 * its later ones, which allocate nothing, and freed when the thread exits (the
 * main thread's at process exit). Threads share none of it. Where it cannot
 * be allocated, the call returns RANKPIC_ERROR_OUT_OF_MEMORY having written
 * nothing and keeps nothing, so the thread's next quality encode tries again.
 * Sharing: `stream` (all `stream_capacity` bytes), the picture's bytes (its
 * rows, not the padding between them) and `*stream_size` must not share
 * memory; where they do, returns RANKPIC_ERROR_INVALID_ARGUMENT and writes
 * nothing. */
RANKPIC_API rankpic_status rankpic_encode(const uint8_t* pixels, size_t pixels_size, rankpic_layout layout,
                                          size_t stride, rankpic_encoder encoder, uint8_t* stream,
                                          size_t stream_capacity, size_t* stream_size);

/* Expands `stream` into the picture at `pixels` (`pixels_size` bytes, at
 * least rankpic_pixels_size(layout, stride)). Bytes past the end of the
 * picture's stream are ignored; no more than RANKPIC_MAX_STREAM_BYTES are
 * read. The picture is rebuilt in the caller's memory as the stream is read,
 * with no picture of the library's own in between: when the stream turns out
 * damaged (RANKPIC_ERROR_STREAM_ENDS_EARLY, _RANK_PAST_LIST,
 * _ESCAPE_OF_LISTED_SYMBOL or _UPPER_IN_FIRST_ROW), the bytes of the picture
 * hold unspecified values (part of the picture, say), and the padding between
 * rows is never written. Decode into a spare picture where the old pixels
 * must survive a damaged stream. Uses no working memory of picture or stream
 * size, and allocates nothing.
 * Sharing: the stream's bytes that may be read (the first
 * min(`stream_size`, RANKPIC_MAX_STREAM_BYTES)) must not share memory with the
 * picture's bytes (its rows; the padding between them is never written);
 * where they do, returns RANKPIC_ERROR_INVALID_ARGUMENT and writes nothing. */
RANKPIC_API rankpic_status rankpic_decode(const uint8_t* stream, size_t stream_size, uint8_t* pixels,
                                          size_t pixels_size, rankpic_layout layout, size_t stride);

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
