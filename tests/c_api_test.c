/* The C interface from C: a picture through encode and decode with both
 * encoders in every layout, with and without padding between rows, and every
 * error a caller can meet, values outside the enums included. Also built by
 * the install test against an installed library found through pkg-config. */
#include <rankpic/rankpic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Counted by CHECK, which reports and carries on, so one run lists every failing condition; main
   returns 1 if this is nonzero. */
static int failures = 0;

/* Prints the file, line and text of a false condition; the do-while wrapper lets the macro act as
   one statement after an unbraced if. */
#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

/* SENTINEL marks bytes the library must leave alone, and EXTRA is how many bytes past a layout's
   extent are checked for stray writes. */
enum { SENTINEL = 0xA7, EXTRA = 64 };

/* Smooth gradients with a little noise, so that the coder has work to do. */
static void make_picture(uint8_t* rgb) {
  /* The fixed seed gives the same picture on every run; (state >> 16) % 9 adds noise from 0 to 8
     to a gradient such as 10 / 5 + 4 / 2 = 4 for red at x 10, y 4. */
  uint32_t state = 12345u;
  size_t i = 0;
  int x, y, c;
  for (y = 0; y < RANKPIC_HEIGHT; ++y) {
    for (x = 0; x < RANKPIC_WIDTH; ++x) {
      for (c = 0; c < 3; ++c) {
        state = state * 1103515245u + 12345u;
        rgb[i++] = (uint8_t)((x * (c + 1) / 5 + y / (c + 2) + (int)((state >> 16) % 9)) & 255);
      }
    }
  }
}

static double squared_error(const uint8_t* a, const uint8_t* b) {
  double sum = 0;
  size_t i;
  /* The difference is an int after promotion, so it may be negative, and squaring in double keeps
     the sum over the whole picture from overflowing. */
  for (i = 0; i < RANKPIC_PICTURE_BYTES; ++i) sum += (double)(a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

struct shape {
  rankpic_layout layout;
  size_t stride; /* as passed; 0 for no padding */
};

static size_t bytes_per_pixel(rankpic_layout layout) {
  switch (layout) {
    case RANKPIC_LAYOUT_RGB:
    case RANKPIC_LAYOUT_BGR:
      return 3;
    case RANKPIC_LAYOUT_RGBA:
    case RANKPIC_LAYOUT_BGRA:
      return 4;
    default:
      return 1;
  }
}

/* A stride of 0 means rows packed back to back, e.g. four times RANKPIC_WIDTH bytes for RGBA. */
static size_t row_stride(struct shape s) { return s.stride ? s.stride : bytes_per_pixel(s.layout) * RANKPIC_WIDTH; }

/* Where channel c (0 red, 1 green, 2 blue, 3 the fourth byte) of pixel (x, y) lies. */
static size_t offset_of(struct shape s, size_t x, size_t y, size_t c) {
  /* Planar holds three planes of RANKPIC_HEIGHT rows, channel c starting at row c *
     RANKPIC_HEIGHT; reversed layouts swap only channels 0 and 2, so red in BGR is byte 2 of its
     pixel. */
  const int reversed = s.layout == RANKPIC_LAYOUT_BGR || s.layout == RANKPIC_LAYOUT_BGRA;
  if (s.layout == RANKPIC_LAYOUT_PLANAR) return (c * RANKPIC_HEIGHT + y) * row_stride(s) + x;
  return y * row_stride(s) + x * bytes_per_pixel(s.layout) + (c < 3 && reversed ? 2 - c : c);
}

/* The picture in the shape, everything else the sentinel, the fourth byte a
 * pattern the encoder must ignore. */
static void place(const uint8_t* rgb, struct shape s, uint8_t* out, size_t size) {
  size_t x, y, c;
  /* Filling first leaves padding and the bytes past the picture at the sentinel; the fourth byte
     gets x + 3 * y truncated to a byte, which the encode check below shows has no effect on the
     stream. */
  memset(out, SENTINEL, size);
  for (y = 0; y < RANKPIC_HEIGHT; ++y) {
    for (x = 0; x < RANKPIC_WIDTH; ++x) {
      for (c = 0; c < 3; ++c) out[offset_of(s, x, y, c)] = rgb[3 * (y * RANKPIC_WIDTH + x) + c];
      if (bytes_per_pixel(s.layout) == 4) out[offset_of(s, x, y, 3)] = (uint8_t)(x + 3 * y);
    }
  }
}

/* Whether `pixels` holds `rgb` in the shape with 255 in every fourth byte, and
 * the sentinel everywhere else. */
static int holds(const uint8_t* pixels, size_t size, struct shape s, const uint8_t* rgb) {
  uint8_t* expected = malloc(size);
  size_t x, y;
  int same;
  if (!expected) return 0;
  place(rgb, s, expected, size);
  /* The decoder is expected to write 255 into each fourth byte, so the pattern place put there is
     replaced before comparing. */
  if (bytes_per_pixel(s.layout) == 4) {
    for (y = 0; y < RANKPIC_HEIGHT; ++y) {
      for (x = 0; x < RANKPIC_WIDTH; ++x) expected[offset_of(s, x, y, 3)] = 255;
    }
  }
  same = memcmp(pixels, expected, size) == 0;
  free(expected);
  return same;
}

int main(void) {
  /* Each layout appears packed and with one padded stride; strides such as 1925 and 2561 make rows
     start at odd offsets. */
  static const struct shape shapes[] = {
      {RANKPIC_LAYOUT_RGB, 0},    {RANKPIC_LAYOUT_RGB, 1925},   {RANKPIC_LAYOUT_BGR, 0},  {RANKPIC_LAYOUT_BGR, 2048},
      {RANKPIC_LAYOUT_RGBA, 0},   {RANKPIC_LAYOUT_RGBA, 2561},  {RANKPIC_LAYOUT_BGRA, 0}, {RANKPIC_LAYOUT_BGRA, 4096},
      {RANKPIC_LAYOUT_PLANAR, 0}, {RANKPIC_LAYOUT_PLANAR, 650},
  };
  /* Room for the widest shape, stride 4096, by the extent formula checked in the loop below, plus
     EXTRA. */
  const size_t largest = 4096 * (RANKPIC_HEIGHT - 1) + 2560 + EXTRA;
  uint8_t* picture = malloc(RANKPIC_PICTURE_BYTES);
  uint8_t* decoded[2] = {malloc(RANKPIC_PICTURE_BYTES), malloc(RANKPIC_PICTURE_BYTES)};
  uint8_t* pixels = malloc(largest);
  uint8_t* stream[2] = {malloc(RANKPIC_MAX_STREAM_BYTES), malloc(RANKPIC_MAX_STREAM_BYTES)};
  uint8_t* again = malloc(RANKPIC_MAX_STREAM_BYTES);
  size_t size[2] = {0, 0}, again_size = 0, needed = 0, i;
  int e, code;
  if (!picture || !decoded[0] || !decoded[1] || !pixels || !stream[0] || !stream[1] || !again) return 2;
  make_picture(picture);

  /* Interleaved RGB without padding: the reference for every other shape. */
  for (e = 0; e < 2; ++e) {
    CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0, (rankpic_encoder)e, stream[e],
                         RANKPIC_MAX_STREAM_BYTES, &size[e]) == RANKPIC_OK);
    /* Both encoders must compress the picture to under half its raw size. */
    CHECK(size[e] > 0 && size[e] < RANKPIC_PICTURE_BYTES / 2);
    CHECK(rankpic_decode(stream[e], size[e], decoded[e], RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0) == RANKPIC_OK);
  }
  CHECK(squared_error(picture, decoded[RANKPIC_ENCODER_STANDARD]) > 0); /* the coder loses detail */
  /* The quality encoder's result must be strictly closer to the original than the standard one's,
     and the two streams must differ. */
  CHECK(squared_error(picture, decoded[RANKPIC_ENCODER_QUALITY]) <
        squared_error(picture, decoded[RANKPIC_ENCODER_STANDARD]));
  CHECK(size[0] != size[1] || memcmp(stream[0], stream[1], size[0]) != 0);

  /* Every shape: the same streams, the same picture back in a buffer larger
   * than the picture, nothing written outside the picture's bytes. */
  for (i = 0; i < sizeof shapes / sizeof shapes[0]; ++i) {
    const struct shape s = shapes[i];
    /* The extent runs up to the last pixel byte, so the final row carries no padding: for RGB with
       stride 1925 it is 1925 * (RANKPIC_HEIGHT - 1) + 3 * RANKPIC_WIDTH. */
    const size_t extent = rankpic_pixels_size(s.layout, s.stride);
    const size_t rows = s.layout == RANKPIC_LAYOUT_PLANAR ? 3 * RANKPIC_HEIGHT : RANKPIC_HEIGHT;
    CHECK(extent == row_stride(s) * (rows - 1) + bytes_per_pixel(s.layout) * RANKPIC_WIDTH);
    for (e = 0; e < 2; ++e) {
      place(picture, s, pixels, extent + EXTRA);
      /* Given exactly the extent, the encoder must reproduce the reference stream byte for byte,
         so layout, stride and the fourth byte do not change the output. */
      CHECK(rankpic_encode(pixels, extent, s.layout, s.stride, (rankpic_encoder)e, again, RANKPIC_MAX_STREAM_BYTES,
                           &again_size) == RANKPIC_OK);
      CHECK(again_size == size[e] && memcmp(again, stream[e], size[e]) == 0);
      /* Decoding goes into a buffer EXTRA bytes longer than needed; holds then checks that padding
         and those extra bytes kept the sentinel. */
      memset(pixels, SENTINEL, extent + EXTRA);
      CHECK(rankpic_decode(stream[e], size[e], pixels, extent + EXTRA, s.layout, s.stride) == RANKPIC_OK);
      if (!holds(pixels, extent + EXTRA, s, decoded[e])) {
        fprintf(stderr, "layout %d stride %lu, encoder %d: not the picture\n", (int)s.layout, (unsigned long)s.stride,
                e);
        ++failures;
      }
    }
  }

  /* A buffer one byte short: the needed length, the stream's first bytes, and
   * nothing past them. */
  memset(again, SENTINEL, size[0]);
  /* One byte short, the call fails but reports the full length in needed and has still written the
     stream's first size[0] - 1 bytes. */
  CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0, RANKPIC_ENCODER_STANDARD, again,
                       size[0] - 1, &needed) == RANKPIC_ERROR_BUFFER_TOO_SMALL);
  CHECK(needed == size[0]);
  CHECK(memcmp(again, stream[0], size[0] - 1) == 0 && again[size[0] - 1] == SENTINEL);
  needed = 0;
  /* A null buffer with capacity 0 gives the same error and the needed length, so it works as a
     size query. */
  CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0, RANKPIC_ENCODER_STANDARD, NULL, 0,
                       &needed) == RANKPIC_ERROR_BUFFER_TOO_SMALL);
  CHECK(needed == size[0]);

  /* Arguments a caller can get wrong, values C may pass in an enum included:
   * the code, and nothing written. */
  {
    static const int bad_layouts[] = {5, 7, -1, 1000};
    static const int bad_encoders[] = {2, -1, 77};
    size_t k;
    memset(again, SENTINEL, 16);
    /* No call in this block should write needed, and the later check shows the failing calls left
       it at 99. */
    needed = 99;
    for (k = 0; k < sizeof bad_layouts / sizeof bad_layouts[0]; ++k) {
      CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES, (rankpic_layout)bad_layouts[k], 0, RANKPIC_ENCODER_STANDARD,
                           again, 16, &needed) == RANKPIC_ERROR_INVALID_ARGUMENT);
      CHECK(rankpic_decode(stream[0], size[0], pixels, largest, (rankpic_layout)bad_layouts[k], 0) ==
            RANKPIC_ERROR_INVALID_ARGUMENT);
      CHECK(rankpic_pixels_size((rankpic_layout)bad_layouts[k], 0) == 0);
    }
    for (k = 0; k < sizeof bad_encoders / sizeof bad_encoders[0]; ++k) {
      CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0, (rankpic_encoder)bad_encoders[k],
                           again, 16, &needed) == RANKPIC_ERROR_INVALID_ARGUMENT);
    }
    CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES - 3, RANKPIC_LAYOUT_RGB, 0, RANKPIC_ENCODER_STANDARD, again, 16,
                         &needed) == RANKPIC_ERROR_PICTURE_SIZE);
    CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 1919, RANKPIC_ENCODER_STANDARD, again, 16,
                         &needed) == RANKPIC_ERROR_INVALID_ARGUMENT);
    CHECK(rankpic_encode(NULL, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0, RANKPIC_ENCODER_STANDARD, again, 16,
                         &needed) == RANKPIC_ERROR_INVALID_ARGUMENT);
    CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0, RANKPIC_ENCODER_STANDARD, again, 16,
                         NULL) == RANKPIC_ERROR_INVALID_ARGUMENT);
    CHECK(needed == 99);
    for (k = 0; k < 16; ++k) CHECK(again[k] == SENTINEL);
    memset(pixels, SENTINEL, largest);
    /* A buffer one byte short, and an RGB-sized buffer for RGBA, are size errors rather than
       invalid arguments. */
    CHECK(rankpic_decode(stream[0], size[0], pixels, RANKPIC_PICTURE_BYTES - 1, RANKPIC_LAYOUT_RGB, 0) ==
          RANKPIC_ERROR_PICTURE_SIZE);
    CHECK(rankpic_decode(stream[0], size[0], pixels, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGBA, 0) ==
          RANKPIC_ERROR_PICTURE_SIZE);
    CHECK(rankpic_decode(stream[0], size[0], NULL, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0) ==
          RANKPIC_ERROR_INVALID_ARGUMENT);
    CHECK(rankpic_decode(NULL, 10, pixels, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0) ==
          RANKPIC_ERROR_INVALID_ARGUMENT);
    for (k = 0; k < largest; ++k) {
      if (pixels[k] != SENTINEL) break;
    }
    CHECK(k == largest);
    /* A null stream of length 0 counts as an empty stream that ends early, whereas null with
       length 10 was an invalid argument. */
    CHECK(rankpic_decode(NULL, 0, pixels, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0) ==
          RANKPIC_ERROR_STREAM_ENDS_EARLY);
  }

  /* A stream cut short is reported; the padding between rows stays as it was. */
  {
    const struct shape padded = {RANKPIC_LAYOUT_RGB, 1925};
    const size_t extent = rankpic_pixels_size(padded.layout, padded.stride);
    size_t row;
    memset(pixels, SENTINEL, extent);
    /* Half a stream fails, but bytes 1920 to 1924 of every row but the last, which has no padding
       inside the extent, must keep the sentinel. */
    CHECK(rankpic_decode(stream[0], size[0] / 2, pixels, extent, padded.layout, padded.stride) ==
          RANKPIC_ERROR_STREAM_ENDS_EARLY);
    for (row = 0; row + 1 < RANKPIC_HEIGHT; ++row) {
      for (i = 1920; i < 1925; ++i) CHECK(pixels[row * 1925 + i] == SENTINEL);
    }
  }

  /* Every code has its own sentence. */
  for (code = RANKPIC_OK; code <= RANKPIC_ERROR_UPPER_IN_FIRST_ROW; ++code) {
    int other;
    CHECK(strcmp(rankpic_error_message(code), "unknown error code") != 0);
    for (other = RANKPIC_OK; other < code; ++other) {
      CHECK(strcmp(rankpic_error_message(code), rankpic_error_message(other)) != 0);
    }
  }
  CHECK(strcmp(rankpic_error_message(RANKPIC_ERROR_STREAM_ENDS_EARLY),
               "not a rankpic stream, or a damaged one: it ends before the picture is complete") == 0);
  CHECK(strcmp(rankpic_error_message(RANKPIC_OK), "no error") == 0);
  CHECK(strcmp(rankpic_error_message(-1), "unknown error code") == 0);
  CHECK(strcmp(rankpic_error_message(RANKPIC_ERROR_UPPER_IN_FIRST_ROW + 1), "unknown error code") == 0);

  CHECK(rankpic_max_stream_size() == RANKPIC_MAX_STREAM_BYTES);
  CHECK(rankpic_pixels_size(RANKPIC_LAYOUT_RGB, 0) == RANKPIC_PICTURE_BYTES);
  CHECK(strcmp(rankpic_version(), RANKPIC_VERSION_STRING) == 0);
  /* The version number packs the parts in decimal, e.g. 1.2.3 as 10203. */
  CHECK(RANKPIC_VERSION_NUMBER == RANKPIC_VERSION_MAJOR * 10000 + RANKPIC_VERSION_MINOR * 100 + RANKPIC_VERSION_PATCH);

  free(picture);
  free(decoded[0]);
  free(decoded[1]);
  free(pixels);
  free(stream[0]);
  free(stream[1]);
  free(again);
  if (failures == 0)
    printf("C interface: %lu-byte stream (standard), %lu (quality), the same in every layout\n", (unsigned long)size[0],
           (unsigned long)size[1]);
  return failures == 0 ? 0 : 1;
}
