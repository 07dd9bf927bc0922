/* The C interface from C: a picture through encode and decode with both
 * encoders, and every error code a caller can meet. Also built by the install
 * test against an installed library found through pkg-config. */
#include <rankpic/rankpic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

/* Smooth gradients with a little noise, so that the coder has work to do. */
static void make_picture(uint8_t* rgb) {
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
  for (i = 0; i < RANKPIC_PICTURE_BYTES; ++i) sum += (double)(a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

/* Encodes with `encoder`, checks the decode gives the reconstruction back, and
 * returns the reconstruction's squared error. */
static double round_trip(const uint8_t* picture, int encoder, uint8_t* stream, uint8_t* reconstruction,
                         uint8_t* decoded, size_t* stream_size) {
  CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES, encoder, stream, RANKPIC_MAX_STREAM_BYTES, stream_size,
                       reconstruction) == RANKPIC_OK);
  CHECK(*stream_size > 0 && *stream_size < RANKPIC_PICTURE_BYTES / 2);
  memset(decoded, 0, RANKPIC_PICTURE_BYTES);
  CHECK(rankpic_decode(stream, *stream_size, decoded, RANKPIC_PICTURE_BYTES) == RANKPIC_OK);
  CHECK(memcmp(decoded, reconstruction, RANKPIC_PICTURE_BYTES) == 0);
  return squared_error(picture, reconstruction);
}

int main(void) {
  uint8_t* picture = malloc(RANKPIC_PICTURE_BYTES);
  uint8_t* reconstruction = malloc(RANKPIC_PICTURE_BYTES);
  uint8_t* decoded = malloc(RANKPIC_PICTURE_BYTES);
  uint8_t* stream = malloc(RANKPIC_MAX_STREAM_BYTES);
  uint8_t* quality_stream = malloc(RANKPIC_MAX_STREAM_BYTES);
  size_t size = 0, quality_size = 0, needed = 0;
  double standard_error, quality_error;
  if (!picture || !reconstruction || !decoded || !stream || !quality_stream) return 2;
  make_picture(picture);

  standard_error = round_trip(picture, RANKPIC_ENCODER_STANDARD, stream, reconstruction, decoded, &size);
  quality_error = round_trip(picture, RANKPIC_ENCODER_QUALITY, quality_stream, reconstruction, decoded, &quality_size);
  CHECK(standard_error > 0); /* the coder loses detail */
  CHECK(quality_error < standard_error);
  CHECK(size != quality_size || memcmp(stream, quality_stream, size) != 0);

  /* The reconstruction may overwrite the picture itself. */
  {
    uint8_t* in_place = malloc(RANKPIC_PICTURE_BYTES);
    size_t in_place_size = 0;
    CHECK(in_place != NULL);
    memcpy(in_place, picture, RANKPIC_PICTURE_BYTES);
    CHECK(rankpic_encode(in_place, RANKPIC_PICTURE_BYTES, RANKPIC_ENCODER_QUALITY, decoded, RANKPIC_MAX_STREAM_BYTES,
                         &in_place_size, in_place) == RANKPIC_OK);
    CHECK(memcmp(in_place, reconstruction, RANKPIC_PICTURE_BYTES) == 0);
    free(in_place);
  }

  /* Two threads: the same stream, reconstruction and decoded picture as one,
   * through the interleaved and the planar calls; a stream cut short is
   * reported the same way and leaves the picture alone. */
  {
    uint8_t* again = malloc(RANKPIC_MAX_STREAM_BYTES);
    uint8_t* pixels = malloc(RANKPIC_PICTURE_BYTES);
    uint8_t* planes = malloc(RANKPIC_PICTURE_BYTES);
    size_t again_size = 0, i;
    CHECK(again != NULL && pixels != NULL && planes != NULL);
    round_trip(picture, RANKPIC_ENCODER_STANDARD, stream, reconstruction, decoded, &size);
    CHECK(rankpic_encode_threads(picture, RANKPIC_PICTURE_BYTES, RANKPIC_ENCODER_STANDARD, again,
                                 RANKPIC_MAX_STREAM_BYTES, &again_size, pixels, 2) == RANKPIC_OK);
    CHECK(again_size == size && memcmp(again, stream, size) == 0);
    CHECK(memcmp(pixels, reconstruction, RANKPIC_PICTURE_BYTES) == 0);
    memset(pixels, 0, RANKPIC_PICTURE_BYTES);
    CHECK(rankpic_decode_threads(stream, size, pixels, RANKPIC_PICTURE_BYTES, 2) == RANKPIC_OK);
    CHECK(memcmp(pixels, reconstruction, RANKPIC_PICTURE_BYTES) == 0);
    /* The planar calls: red, green and blue planes one after another. */
    for (i = 0; i < RANKPIC_PICTURE_BYTES; ++i) planes[i % 3 * (RANKPIC_PICTURE_BYTES / 3) + i / 3] = picture[i];
    CHECK(rankpic_encode_planes_threads(planes, RANKPIC_PICTURE_BYTES, RANKPIC_ENCODER_STANDARD, again,
                                        RANKPIC_MAX_STREAM_BYTES, &again_size, 2) == RANKPIC_OK);
    CHECK(again_size == size && memcmp(again, stream, size) == 0);
    CHECK(rankpic_decode_planes_threads(stream, size, planes, RANKPIC_PICTURE_BYTES, 2) == RANKPIC_OK);
    for (i = 0; i < RANKPIC_PICTURE_BYTES; ++i) {
      if (planes[i % 3 * (RANKPIC_PICTURE_BYTES / 3) + i / 3] != reconstruction[i]) break;
    }
    CHECK(i == RANKPIC_PICTURE_BYTES);
    memset(pixels, 0x5A, RANKPIC_PICTURE_BYTES);
    CHECK(rankpic_decode_threads(stream, size / 2, pixels, RANKPIC_PICTURE_BYTES, 2) ==
          RANKPIC_ERROR_STREAM_ENDS_EARLY);
    CHECK(pixels[0] == 0x5A && pixels[RANKPIC_PICTURE_BYTES - 1] == 0x5A);
    free(again);
    free(pixels);
    free(planes);
  }

  /* A buffer one byte short: the needed size comes back, the buffer stays as it was. */
  memset(decoded, 0xA5, size);
  CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES, RANKPIC_ENCODER_STANDARD, decoded, size - 1, &needed, NULL) ==
        RANKPIC_ERROR_BUFFER_TOO_SMALL);
  CHECK(needed == size);
  CHECK(decoded[0] == 0xA5 && decoded[size - 2] == 0xA5);

  /* Arguments a caller can get wrong. */
  CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES - 3, RANKPIC_ENCODER_STANDARD, stream, RANKPIC_MAX_STREAM_BYTES,
                       &needed, NULL) == RANKPIC_ERROR_PICTURE_SIZE);
  CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES, 7, stream, RANKPIC_MAX_STREAM_BYTES, &needed, NULL) ==
        RANKPIC_ERROR_INVALID_ARGUMENT);
  CHECK(rankpic_encode(NULL, RANKPIC_PICTURE_BYTES, RANKPIC_ENCODER_STANDARD, stream, RANKPIC_MAX_STREAM_BYTES, &needed,
                       NULL) == RANKPIC_ERROR_INVALID_ARGUMENT);
  CHECK(rankpic_encode(picture, RANKPIC_PICTURE_BYTES, RANKPIC_ENCODER_STANDARD, stream, RANKPIC_MAX_STREAM_BYTES, NULL,
                       NULL) == RANKPIC_ERROR_INVALID_ARGUMENT);
  CHECK(rankpic_decode(stream, size, decoded, RANKPIC_PICTURE_BYTES - 1) == RANKPIC_ERROR_PICTURE_SIZE);
  CHECK(rankpic_decode(NULL, 0, decoded, RANKPIC_PICTURE_BYTES) == RANKPIC_ERROR_STREAM_ENDS_EARLY);

  /* A stream cut short is reported, and the picture buffer is left alone. */
  memset(decoded, 0x5A, RANKPIC_PICTURE_BYTES);
  CHECK(rankpic_decode(stream, size / 2, decoded, RANKPIC_PICTURE_BYTES) == RANKPIC_ERROR_STREAM_ENDS_EARLY);
  CHECK(decoded[0] == 0x5A && decoded[RANKPIC_PICTURE_BYTES - 1] == 0x5A);
  CHECK(strcmp(rankpic_error_message(RANKPIC_ERROR_STREAM_ENDS_EARLY),
               "not a rankpic stream, or a damaged one: it ends before the picture is complete") == 0);
  CHECK(strcmp(rankpic_error_message(RANKPIC_OK), "no error") == 0);
  CHECK(strcmp(rankpic_error_message(-1), "unknown error code") == 0);

  CHECK(strcmp(rankpic_version(), RANKPIC_VERSION_STRING) == 0);
  CHECK(RANKPIC_VERSION_NUMBER == RANKPIC_VERSION_MAJOR * 10000 + RANKPIC_VERSION_MINOR * 100 + RANKPIC_VERSION_PATCH);

  free(picture);
  free(reconstruction);
  free(decoded);
  free(stream);
  free(quality_stream);
  if (failures == 0)
    printf("C interface: %lu-byte stream (standard), %lu (quality)\n", (unsigned long)size,
           (unsigned long)quality_size);
  return failures == 0 ? 0 : 1;
}
