/* The gdk-pixbuf loader beside the C library, in one process (scripts/pixbuf-bench):
 * saving a pixbuf as rankpic against rankpic_encode, with the save's default
 * encoder (quality) and with the standard one, and loading a stream through a
 * GdkPixbufLoader against rankpic_decode, on each picture in turns.
 *
 *   rankpic_pixbuf_bench ROUNDS PICTURE.ppm...
 *
 * GDK_PIXBUF_MODULE_FILE must name a loader cache that lists the module.
 * The library's calls write into buffers made once and reused, as a C
 * program calls them at their best; the loader's go through gdk-pixbuf as a
 * GTK program's do, each result kept until the next replaces it. A round is
 * every call on every picture, after one untimed round. Printed: the median
 * milliseconds of each call over all pictures and rounds, the loader's time
 * over the library's, and the mean minor page faults a call (memory the
 * kernel hands over fresh), counted with getrusage outside the timed span. */
#define _POSIX_C_SOURCE 199309L
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <rankpic/rankpic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

/* Each loader call follows the library's call it is held against. */
enum { kLibraryQuality, kLoaderSaveQuality, kLibraryEncode, kLoaderSave, kLibraryDecode, kLoaderLoad, kCalls };
static const char* const kNames[kCalls] = {"rankpic_encode, quality encoder",
                                           "gdk_pixbuf_save_to_bufferv(...), the default (quality) encoder",
                                           "rankpic_encode, standard encoder",
                                           "gdk_pixbuf_save_to_bufferv(..., \"encoder\", \"standard\")",
                                           "rankpic_decode",
                                           "GdkPixbufLoader write and close"};

typedef struct {
  GdkPixbuf* pixbuf;
  guint8* stream;
  size_t stream_size;
} Picture;

typedef struct {
  guint8* stream;  /* the library's, reused */
  guint8* decoded; /* the library's, reused */
  gchar* saved;    /* the loader's last save, kept until the next */
  GdkPixbuf* loaded;
} Results;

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

static void fail(const char* what, const char* why) {
  fprintf(stderr, "rankpic_pixbuf_bench: %s: %s\n", what, why);
  exit(1);
}

static int compare_doubles(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* values, size_t count) {
  qsort(values, count, sizeof *values, compare_doubles);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

/* One call of kind `call` on `picture`; false if it failed. */
static gboolean run(int call, const Picture* picture, Results* results) {
  char* keys[] = {"encoder", NULL};
  char* values[] = {"standard", NULL};
  size_t size;
  gsize saved_size;
  GdkPixbufLoader* loader;
  gboolean done;
  switch (call) {
    case kLibraryQuality:
    case kLibraryEncode:
      return rankpic_encode(gdk_pixbuf_read_pixels(picture->pixbuf), gdk_pixbuf_get_byte_length(picture->pixbuf),
                            RANKPIC_LAYOUT_RGB, (size_t)gdk_pixbuf_get_rowstride(picture->pixbuf),
                            call == kLibraryQuality ? RANKPIC_ENCODER_QUALITY : RANKPIC_ENCODER_STANDARD,
                            results->stream, RANKPIC_MAX_STREAM_BYTES, &size) == RANKPIC_OK;
    case kLoaderSaveQuality:
    case kLoaderSave:
      g_free(results->saved);
      results->saved = NULL;
      return gdk_pixbuf_save_to_bufferv(picture->pixbuf, &results->saved, &saved_size, "rankpic",
                                        call == kLoaderSave ? keys : NULL, call == kLoaderSave ? values : NULL, NULL);
    case kLibraryDecode:
      return rankpic_decode(picture->stream, picture->stream_size, results->decoded, RANKPIC_PICTURE_BYTES,
                            RANKPIC_LAYOUT_RGB, 0) == RANKPIC_OK;
    default:
      loader = gdk_pixbuf_loader_new_with_type("rankpic", NULL);
      if (!loader) return FALSE;
      done = gdk_pixbuf_loader_write(loader, picture->stream, picture->stream_size, NULL) &&
             gdk_pixbuf_loader_close(loader, NULL);
      if (results->loaded) g_object_unref(results->loaded);
      results->loaded = done ? gdk_pixbuf_loader_get_pixbuf(loader) : NULL;
      if (results->loaded) g_object_ref(results->loaded);
      g_object_unref(loader);
      return results->loaded != NULL;
  }
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 0;
  const int pictures = argc - 2;
  Picture* picture;
  Results results = {NULL, NULL, NULL, NULL};
  double* times[kCalls];
  double faults[kCalls] = {0};
  size_t samples = 0;
  int p, call, round;
  if (rounds < 1 || pictures < 1) {
    fprintf(stderr, "usage: rankpic_pixbuf_bench ROUNDS PICTURE.ppm...\n");
    return 2;
  }
  picture = g_new0(Picture, pictures);
  results.stream = g_malloc(RANKPIC_MAX_STREAM_BYTES);
  results.decoded = g_malloc(RANKPIC_PICTURE_BYTES);
  for (call = 0; call < kCalls; ++call) times[call] = g_new(double, (gsize)pictures*(gsize)rounds);
  for (p = 0; p < pictures; ++p) {
    GError* error = NULL;
    size_t size = 0;
    picture[p].pixbuf = gdk_pixbuf_new_from_file(argv[2 + p], &error);
    if (!picture[p].pixbuf) fail(argv[2 + p], error->message);
    if (gdk_pixbuf_get_width(picture[p].pixbuf) != RANKPIC_WIDTH ||
        gdk_pixbuf_get_height(picture[p].pixbuf) != RANKPIC_HEIGHT || gdk_pixbuf_get_n_channels(picture[p].pixbuf) != 3)
      fail(argv[2 + p], "not a 640 x 400 RGB picture");
    picture[p].stream = g_malloc(RANKPIC_MAX_STREAM_BYTES);
    if (rankpic_encode(gdk_pixbuf_read_pixels(picture[p].pixbuf), gdk_pixbuf_get_byte_length(picture[p].pixbuf),
                       RANKPIC_LAYOUT_RGB, (size_t)gdk_pixbuf_get_rowstride(picture[p].pixbuf),
                       RANKPIC_ENCODER_STANDARD, picture[p].stream, RANKPIC_MAX_STREAM_BYTES, &size) != RANKPIC_OK)
      fail(argv[2 + p], "the library could not encode it");
    picture[p].stream_size = size;
  }

  for (round = -1; round < rounds; ++round) {
    for (p = 0; p < pictures; ++p) {
      for (call = 0; call < kCalls; ++call) {
        const long faults_before = minor_faults();
        const double start = now_ms();
        const gboolean done = run(call, &picture[p], &results);
        const double took = now_ms() - start;
        const long faulted = minor_faults() - faults_before;
        if (!done) fail(argv[2 + p], kNames[call]);
        if (round >= 0) {
          times[call][samples] = took;
          faults[call] += (double)faulted;
        }
      }
      if (round >= 0) ++samples;
    }
  }

  printf("%d rounds on %d pictures; medians in ms, page faults a call\n\n", rounds, pictures);
  printf("| call | ms | page faults a call | loader / library |\n|---|---:|---:|---:|\n");
  for (call = 0; call < kCalls; ++call) {
    const double ms = median(times[call], samples);
    printf("| `%s` | %.3f | %.1f |", kNames[call], ms, faults[call] / (double)samples);
    if (call % 2) {
      printf(" %.3f |\n", ms / median(times[call - 1], samples));
    } else {
      printf(" |\n");
    }
  }

  for (p = 0; p < pictures; ++p) {
    g_object_unref(picture[p].pixbuf);
    g_free(picture[p].stream);
  }
  for (call = 0; call < kCalls; ++call) g_free(times[call]);
  if (results.loaded) g_object_unref(results.loaded);
  g_free(results.saved);
  g_free(results.decoded);
  g_free(results.stream);
  g_free(picture);
  return 0;
}
