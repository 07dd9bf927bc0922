/* The library's exports for JavaScript. Pages hand over and take back RGBA
 * (the layout of ImageData), the library works on planar RGB, so each call
 * converts between the two here, in one pass that also drops or restores the
 * alpha channel; the planar calls then make no other picture-sized copy.
 * Every call allocates its working memory and frees it before returning, so
 * the module holds nothing between calls but what the caller allocated. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rankpic/rankpic.h"

#define PIXELS (RANKPIC_WIDTH * RANKPIC_HEIGHT)
#define RGBA_BYTES (PIXELS * 4u)

/* Compresses the RGBA picture at `rgba` (`rgba_size` bytes, which must be
 * 640 x 400 x 4) into `stream`, which has room for `stream_capacity` bytes;
 * the stream's length goes to `*stream_size`. Returns a RANKPIC_ERROR_* code. */
int rankpic_wasm_encode(const uint8_t* rgba, size_t rgba_size, int encoder, uint8_t* stream, size_t stream_capacity,
                        size_t* stream_size) {
  if (!rgba) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (rgba_size != RGBA_BYTES) return RANKPIC_ERROR_PICTURE_SIZE;
  uint8_t* planes = malloc(RANKPIC_PICTURE_BYTES);
  if (!planes) return RANKPIC_ERROR_OUT_OF_MEMORY;
  uint8_t* r = planes;
  uint8_t* g = planes + PIXELS;
  uint8_t* b = planes + 2 * PIXELS;
  for (size_t i = 0; i < PIXELS; ++i) {
    uint32_t pixel;
    memcpy(&pixel, rgba + 4 * i, 4); /* one load, red in the low byte */
    r[i] = (uint8_t)pixel;
    g[i] = (uint8_t)(pixel >> 8);
    b[i] = (uint8_t)(pixel >> 16);
  }
  const int code = rankpic_encode_planes(planes, RANKPIC_PICTURE_BYTES, encoder, stream, stream_capacity, stream_size);
  free(planes);
  return code;
}

/* Expands `stream` into `rgba` (at least 640 x 400 x 4 bytes), every alpha 255.
 * On an error `rgba` is left as it was. Returns a RANKPIC_ERROR_* code. */
int rankpic_wasm_decode(const uint8_t* stream, size_t stream_size, uint8_t* rgba, size_t rgba_capacity) {
  if (!rgba) return RANKPIC_ERROR_INVALID_ARGUMENT;
  if (rgba_capacity < RGBA_BYTES) return RANKPIC_ERROR_PICTURE_SIZE;
  uint8_t* planes = malloc(RANKPIC_PICTURE_BYTES);
  if (!planes) return RANKPIC_ERROR_OUT_OF_MEMORY;
  const int code = rankpic_decode_planes(stream, stream_size, planes, RANKPIC_PICTURE_BYTES);
  if (code == RANKPIC_OK) {
    const uint8_t* r = planes;
    const uint8_t* g = planes + PIXELS;
    const uint8_t* b = planes + 2 * PIXELS;
    for (size_t i = 0; i < PIXELS; ++i) {
      /* one store per pixel instead of four */
      const uint32_t pixel = r[i] | (uint32_t)g[i] << 8 | (uint32_t)b[i] << 16 | 0xFF000000u;
      memcpy(rgba + 4 * i, &pixel, 4);
    }
  }
  free(planes);
  return code;
}
