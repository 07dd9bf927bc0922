/* The native half of the WebAssembly speed comparison (scripts/web-bench):
 * times the C interface's calls on each picture the way the browser half
 * times the module's, and prints every time as JSON.
 *
 *   rankpic_web_native_bench ROUNDS PICTURE.ppm...
 *
 * Each round runs the quality encoder, the standard encoder and the decoder
 * (on the standard stream) once on every picture, after one untimed round.
 * Pictures are read with a plain P6 reader: the shipped ones have a header
 * without comments. */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "rankpic/rankpic.h"

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int read_picture(const char* path, uint8_t* rgb) {
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  int width = 0, height = 0, max_value = 0;
  const int ok = fscanf(file, "P6 %d %d %d", &width, &height, &max_value) == 3 && fgetc(file) != EOF &&
                 width == RANKPIC_WIDTH && height == RANKPIC_HEIGHT && max_value == 255 &&
                 fread(rgb, 1, RANKPIC_PICTURE_BYTES, file) == RANKPIC_PICTURE_BYTES;
  fclose(file);
  return ok;
}

static void fail(const char* what, int code) {
  fprintf(stderr, "rankpic_web_native_bench: %s: %s\n", what, rankpic_error_message(code));
  exit(1);
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 0;
  if (rounds < 1 || argc < 3) {
    fprintf(stderr, "usage: rankpic_web_native_bench ROUNDS PICTURE.ppm...\n");
    return 2;
  }
  const int pictures = argc - 2;
  uint8_t* rgb = malloc((size_t)pictures * RANKPIC_PICTURE_BYTES);
  uint8_t* decoded = malloc(RANKPIC_PICTURE_BYTES);
  uint8_t* stream = malloc(RANKPIC_MAX_STREAM_BYTES);
  double* times = malloc(sizeof(double) * 3 * (size_t)pictures * (size_t)rounds);
  if (!rgb || !decoded || !stream || !times) fail("buffers", RANKPIC_ERROR_OUT_OF_MEMORY);
  for (int p = 0; p < pictures; ++p) {
    if (!read_picture(argv[2 + p], rgb + (size_t)p * RANKPIC_PICTURE_BYTES)) {
      fprintf(stderr, "rankpic_web_native_bench: %s: not a 640 x 400 P6 picture\n", argv[2 + p]);
      return 1;
    }
  }

  /* times[(p * 3 + kind) * rounds + round]; kind 0 standard, 1 quality, 2 decode */
  for (int round = -1; round < rounds; ++round) {
    for (int p = 0; p < pictures; ++p) {
      const uint8_t* picture = rgb + (size_t)p * RANKPIC_PICTURE_BYTES;
      size_t size = 0;
      for (int encoder = RANKPIC_ENCODER_QUALITY; encoder >= RANKPIC_ENCODER_STANDARD; --encoder) {
        const double start = now_ms();
        const int code = rankpic_encode(picture, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0, (rankpic_encoder)encoder,
                                        stream, RANKPIC_MAX_STREAM_BYTES, &size);
        const double took = now_ms() - start;
        if (code) fail(argv[2 + p], code);
        if (round >= 0) times[(p * 3 + encoder) * rounds + round] = took;
      }
      /* The standard encoder's stream, written last, is decoded. */
      const double start = now_ms();
      const int code = rankpic_decode(stream, size, decoded, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0);
      const double took = now_ms() - start;
      if (code) fail(argv[2 + p], code);
      if (round >= 0) times[(p * 3 + 2) * rounds + round] = took;
    }
  }

  static const char* const kinds[3] = {"encode_ms", "quality_encode_ms", "decode_ms"};
  printf("[");
  for (int p = 0; p < pictures; ++p) {
    const char* name = strrchr(argv[2 + p], '/');
    name = name ? name + 1 : argv[2 + p];
    printf("%s\n {\"picture\": \"%s\"", p ? "," : "", name);
    for (int kind = 0; kind < 3; ++kind) {
      printf(", \"%s\": [", kinds[kind]);
      for (int round = 0; round < rounds; ++round) {
        printf("%s%.4f", round ? ", " : "", times[(p * 3 + kind) * rounds + round]);
      }
      printf("]");
    }
    printf("}");
  }
  printf("\n]\n");
  free(times);
  free(stream);
  free(decoded);
  free(rgb);
  return 0;
}
