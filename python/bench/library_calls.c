/* The C library's side of python/bench/bench_calls.py: times rankpic_encode
 * and rankpic_decode the way a C program calls them at their best, into
 * buffers made once and reused, and counts the minor page faults of each
 * call, then prints every figure as JSON.
 *
 *   rankpic_python_bench_library ROUNDS PICTURE.ppm...
 *
 * Each round runs the quality encoder, the standard encoder and the decoder
 * (on the standard stream) once on every picture, after one untimed round.
 * Pictures are read with a plain P6 reader: a header without comments. */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "rankpic/rankpic.h"

enum { kQualityEncode, kStandardEncode, kDecode, kOperations };
static const char* const kNames[kOperations] = {"encode_quality", "encode_standard", "decode"};

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long minor_faults(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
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
  fprintf(stderr, "rankpic_python_bench_library: %s: %s\n", what, rankpic_error_message(code));
  exit(1);
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 0;
  if (rounds < 1 || argc < 3) {
    fprintf(stderr, "usage: rankpic_python_bench_library ROUNDS PICTURE.ppm...\n");
    return 2;
  }
  const int pictures = argc - 2;
  const size_t samples = (size_t)pictures * kOperations * (size_t)rounds;
  uint8_t* rgb = malloc((size_t)pictures * RANKPIC_PICTURE_BYTES);
  uint8_t* decoded = malloc(RANKPIC_PICTURE_BYTES);
  uint8_t* stream = malloc(RANKPIC_MAX_STREAM_BYTES);
  double* times = malloc(sizeof(double) * samples);
  long* faults = malloc(sizeof(long) * samples);
  if (!rgb || !decoded || !stream || !times || !faults) fail("buffers", RANKPIC_ERROR_OUT_OF_MEMORY);
  for (int p = 0; p < pictures; ++p) {
    if (!read_picture(argv[2 + p], rgb + (size_t)p * RANKPIC_PICTURE_BYTES)) {
      fprintf(stderr, "rankpic_python_bench_library: %s: not a 640 x 400 P6 picture\n", argv[2 + p]);
      return 1;
    }
  }

  /* Sample (p * kOperations + operation) * rounds + round. */
  for (int round = -1; round < rounds; ++round) {
    for (int p = 0; p < pictures; ++p) {
      const uint8_t* picture = rgb + (size_t)p * RANKPIC_PICTURE_BYTES;
      size_t size = 0;
      for (int operation = 0; operation < kOperations; ++operation) {
        const long faults_before = minor_faults();
        const double start = now_ms();
        int code;
        if (operation == kDecode) {
          /* The standard encoder's stream, written last. */
          code = rankpic_decode(stream, size, decoded, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0);
        } else {
          const rankpic_encoder encoder =
              operation == kQualityEncode ? RANKPIC_ENCODER_QUALITY : RANKPIC_ENCODER_STANDARD;
          code = rankpic_encode(picture, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0, encoder, stream,
                                RANKPIC_MAX_STREAM_BYTES, &size);
        }
        const double took = now_ms() - start;
        const long faulted = minor_faults() - faults_before;
        if (code) fail(argv[2 + p], code);
        if (round >= 0) {
          const size_t sample = ((size_t)p * kOperations + (size_t)operation) * (size_t)rounds + (size_t)round;
          times[sample] = took;
          faults[sample] = faulted;
        }
      }
    }
  }

  printf("[");
  for (int p = 0; p < pictures; ++p) {
    const char* name = strrchr(argv[2 + p], '/');
    name = name ? name + 1 : argv[2 + p];
    printf("%s\n {\"picture\": \"%s\"", p ? "," : "", name);
    for (int operation = 0; operation < kOperations; ++operation) {
      const size_t first = ((size_t)p * kOperations + (size_t)operation) * (size_t)rounds;
      printf(", \"%s\": {\"ms\": [", kNames[operation]);
      for (int round = 0; round < rounds; ++round) printf("%s%.4f", round ? ", " : "", times[first + round]);
      printf("], \"faults\": [");
      for (int round = 0; round < rounds; ++round) printf("%s%ld", round ? ", " : "", faults[first + round]);
      printf("]}");
    }
    printf("}");
  }
  printf("\n]\n");
  free(faults);
  free(times);
  free(stream);
  free(decoded);
  free(rgb);
  return 0;
}
