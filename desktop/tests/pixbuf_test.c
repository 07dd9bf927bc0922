/* The gdk-pixbuf loader as GTK programs meet it: files and incremental
 * loaders give the library's decoded pixels, damaged streams give the
 * library's error and no pixbuf, saving gives the library's bytes, and the
 * thumbnailer shows the picture. Each command is one ctest case; ctest points
 * GDK_PIXBUF_MODULE_FILE and XDG_DATA_HOME at the scratch caches that
 * make-caches.sh built for the module in the build tree.
 *
 *   pixbuf_test load|incremental|damaged|save|wrong-size PICTURE.ppm SCRATCH
 *   pixbuf_test thumbnail|endless PICTURE.ppm SCRATCH THUMBNAILER [PRELOAD]
 *
 * PRELOAD is the sanitizer runtime the thumbnailer needs in a sanitizer build
 * to load the instrumented module. */
#define _POSIX_C_SOURCE 200809L /* mkfifo, truncate: the build is plain C11 */
#include <errno.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <rankpic/rankpic.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static int failures = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

/* For loops over tables: says which row failed. */
#define CHECK_CASE(condition, name)                                                     \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      fprintf(stderr, "%s:%d: %s: failed: %s\n", __FILE__, __LINE__, name, #condition); \
      ++failures;                                                                       \
    }                                                                                   \
  } while (0)

typedef struct {
  guint8* bytes;
  gsize size;
} Stream;

static void* checked_malloc(size_t size) {
  void* memory = malloc(size);
  if (!memory) {
    fprintf(stderr, "out of memory\n");
    exit(2);
  }
  return memory;
}

/* The photograph as packed RGB, read through gdk-pixbuf's own PNM loader. */
static guint8* read_picture(const char* path) {
  GError* error = NULL;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
  guint8* rgb;
  int y;
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != RANKPIC_WIDTH || gdk_pixbuf_get_height(pixbuf) != RANKPIC_HEIGHT ||
      gdk_pixbuf_get_n_channels(pixbuf) != 3) {
    fprintf(stderr, "%s: not a 640 x 400 RGB picture: %s\n", path, error ? error->message : "wrong shape");
    exit(2);
  }
  rgb = checked_malloc(RANKPIC_PICTURE_BYTES);
  for (y = 0; y < RANKPIC_HEIGHT; ++y)
    memcpy(rgb + y * RANKPIC_WIDTH * 3, gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf),
           RANKPIC_WIDTH * 3);
  g_object_unref(pixbuf);
  return rgb;
}

static Stream encode(const guint8* rgb, rankpic_encoder encoder) {
  Stream stream;
  size_t size = 0;
  stream.bytes = checked_malloc(RANKPIC_MAX_STREAM_BYTES);
  if (rankpic_encode(rgb, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0, encoder, stream.bytes, RANKPIC_MAX_STREAM_BYTES,
                     &size) != RANKPIC_OK) {
    fprintf(stderr, "the library could not encode the picture\n");
    exit(2);
  }
  stream.size = size;
  return stream;
}

/* What the library itself decodes the stream to: the pixels a loader must give. */
static guint8* library_decode(Stream stream) {
  guint8* rgb = checked_malloc(RANKPIC_PICTURE_BYTES);
  if (rankpic_decode(stream.bytes, stream.size, rgb, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0) != RANKPIC_OK) {
    fprintf(stderr, "the library could not decode its own stream\n");
    exit(2);
  }
  return rgb;
}

static char* scratch_file(const char* scratch, const char* name) { return g_build_filename(scratch, name, NULL); }

static void write_file(const char* path, const guint8* bytes, gsize size) {
  GError* error = NULL;
  if (!g_file_set_contents(path, (const gchar*)bytes, (gssize)size, &error)) {
    fprintf(stderr, "%s\n", error->message);
    exit(2);
  }
}

/* True if `pixbuf` is the 640 x 400 picture `rgb`; an alpha channel, if any,
 * must be opaque. */
static gboolean shows_picture(GdkPixbuf* pixbuf, const guint8* rgb) {
  const guint8* pixels;
  int channels, rowstride, x, y;
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != RANKPIC_WIDTH || gdk_pixbuf_get_height(pixbuf) != RANKPIC_HEIGHT)
    return FALSE;
  channels = gdk_pixbuf_get_n_channels(pixbuf);
  rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (y = 0; y < RANKPIC_HEIGHT; ++y) {
    for (x = 0; x < RANKPIC_WIDTH; ++x) {
      const guint8* p = pixels + y * rowstride + x * channels;
      const guint8* q = rgb + (y * RANKPIC_WIDTH + x) * 3;
      if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2] || (channels == 4 && p[3] != 255)) {
        fprintf(stderr, "pixel (%d, %d) differs\n", x, y);
        return FALSE;
      }
    }
  }
  return TRUE;
}

static gboolean has_string(gchar** list, const char* wanted) {
  gboolean found = FALSE;
  gchar** item;
  for (item = list; item && *item; ++item) found = found || strcmp(*item, wanted) == 0;
  g_strfreev(list);
  return found;
}

static gboolean is_rankpic(GdkPixbufFormat* format) {
  gchar* name = format ? gdk_pixbuf_format_get_name(format) : NULL;
  gboolean rankpic = g_strcmp0(name, "rankpic") == 0;
  g_free(name);
  return rankpic;
}

/* A file named *.rkp is found through its MIME type, with either encoder's
 * stream; gdk_pixbuf_get_file_info names the module's format and the size. */
static void test_load(const guint8* photo, const char* scratch) {
  static const struct {
    const char* name;
    rankpic_encoder encoder;
  } cases[] = {{"standard.rkp", RANKPIC_ENCODER_STANDARD}, {"quality.rkp", RANKPIC_ENCODER_QUALITY}};
  size_t i;
  for (i = 0; i < G_N_ELEMENTS(cases); ++i) {
    Stream stream = encode(photo, cases[i].encoder);
    guint8* expected = library_decode(stream);
    char* path = scratch_file(scratch, cases[i].name);
    GError* error = NULL;
    GdkPixbuf* pixbuf;
    GdkPixbufFormat* format;
    int width = 0, height = 0;
    write_file(path, stream.bytes, stream.size);

    pixbuf = gdk_pixbuf_new_from_file(path, &error);
    CHECK_CASE(error == NULL, cases[i].name);
    if (error) fprintf(stderr, "  %s\n", error->message);
    CHECK_CASE(shows_picture(pixbuf, expected), cases[i].name);
    CHECK_CASE(pixbuf && !gdk_pixbuf_get_has_alpha(pixbuf), cases[i].name);

    format = gdk_pixbuf_get_file_info(path, &width, &height);
    CHECK_CASE(is_rankpic(format), cases[i].name);
    CHECK_CASE(width == RANKPIC_WIDTH && height == RANKPIC_HEIGHT, cases[i].name);
    if (format) {
      CHECK(has_string(gdk_pixbuf_format_get_mime_types(format), "image/x-rankpic"));
      CHECK(has_string(gdk_pixbuf_format_get_extensions(format), "rkp"));
      CHECK(gdk_pixbuf_format_is_writable(format));
    }

    g_clear_error(&error);
    if (pixbuf) g_object_unref(pixbuf);
    g_free(path);
    free(expected);
    free(stream.bytes);
  }
}

typedef struct {
  int size_prepared;
  int width, height;
  int area_prepared;
  int area_updated;
  int size_known_after_first_write;
} LoaderEvents;

static void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  LoaderEvents* events = data;
  (void)loader;
  ++events->size_prepared;
  events->width = width;
  events->height = height;
}

static void on_area_prepared(GdkPixbufLoader* loader, gpointer data) {
  LoaderEvents* events = data;
  (void)loader;
  ++events->area_prepared;
}

static void on_area_updated(GdkPixbufLoader* loader, int x, int y, int width, int height, gpointer data) {
  LoaderEvents* events = data;
  (void)loader;
  if (x == 0 && y == 0 && width == RANKPIC_WIDTH && height == RANKPIC_HEIGHT) ++events->area_updated;
}

/* Feeds `size` bytes to a loader for image/x-rankpic, `chunk` at a time, and
 * closes it. Returns the pixbuf (a new reference) or NULL with `*error` set.
 * `*writes_failed` counts the writes the loader refused. */
static GdkPixbuf* load_in_chunks(const guint8* bytes, gsize size, gsize chunk, LoaderEvents* events, int* writes_failed,
                                 GError** error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-rankpic", error);
  GdkPixbuf* pixbuf = NULL;
  gsize offset;
  memset(events, 0, sizeof *events);
  *writes_failed = 0;
  if (!loader) return NULL;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), events);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(on_area_prepared), events);
  g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), events);
  for (offset = 0; offset < size && !*error; offset += chunk) {
    if (!gdk_pixbuf_loader_write(loader, bytes + offset, MIN(chunk, size - offset), error)) ++*writes_failed;
    if (offset == 0) events->size_known_after_first_write = events->size_prepared;
  }
  if (gdk_pixbuf_loader_close(loader, *error ? NULL : error)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else if (gdk_pixbuf_loader_get_pixbuf(loader)) {
    fprintf(stderr, "a loader that failed still holds a pixbuf\n");
    ++failures;
  }
  g_object_unref(loader);
  return pixbuf;
}

/* Pieces of any size, down to single bytes, give the library's picture, with
 * the size told from the first piece on (callers that want only the size stop
 * there); input past the longest stream changes nothing. */
static void test_incremental(const guint8* photo) {
  static const gsize chunks[] = {1, 7, 4096, 65536, RANKPIC_MAX_STREAM_BYTES};
  Stream stream = encode(photo, RANKPIC_ENCODER_STANDARD);
  guint8* expected = library_decode(stream);
  /* The stream, then filler up to past the longest stream a decoder can need. */
  const gsize padded_size = RANKPIC_MAX_STREAM_BYTES + 100000;
  guint8* padded = checked_malloc(padded_size);
  size_t i;
  memcpy(padded, stream.bytes, stream.size);
  memset(padded + stream.size, 0xFF, padded_size - stream.size);

  for (i = 0; i <= G_N_ELEMENTS(chunks); ++i) {
    const gboolean with_filler = i == G_N_ELEMENTS(chunks);
    const gsize chunk = with_filler ? 65536 : chunks[i];
    char name[64];
    LoaderEvents events;
    GError* error = NULL;
    int writes_failed;
    GdkPixbuf* pixbuf = load_in_chunks(with_filler ? padded : stream.bytes, with_filler ? padded_size : stream.size,
                                       chunk, &events, &writes_failed, &error);
    snprintf(name, sizeof name, "%s, %zu-byte pieces", with_filler ? "with filler" : "stream", (size_t)chunk);
    CHECK_CASE(error == NULL && writes_failed == 0, name);
    if (error) fprintf(stderr, "  %s\n", error->message);
    CHECK_CASE(shows_picture(pixbuf, expected), name);
    CHECK_CASE(events.size_prepared == 1 && events.width == RANKPIC_WIDTH && events.height == RANKPIC_HEIGHT, name);
    CHECK_CASE(events.size_known_after_first_write == 1, name);
    CHECK_CASE(events.area_prepared == 1, name);
    CHECK_CASE(events.area_updated >= 1, name);
    g_clear_error(&error);
    if (pixbuf) g_object_unref(pixbuf);
  }
  free(padded);
  free(expected);
  free(stream.bytes);
}

/* Cut or damaged streams, through a file and through an incremental loader:
 * a GError carrying the library's message, and no pixbuf. */
static void test_damaged(const guint8* photo, const char* scratch) {
  enum { kOnesSize = 4096 };
  static const guint8 escape_of_listed[] = {0x00, 0x00, 0x40}; /* sample, new symbol 0, then symbol 0 again */
  static const guint8 upper_in_first_row[] = {0x00, 0x20};     /* sample, a new upper-neighbour symbol */
  Stream stream = encode(photo, RANKPIC_ENCODER_STANDARD);
  guint8* ones = checked_malloc(kOnesSize);
  struct {
    const char* name;
    const guint8* bytes;
    gsize size;
    rankpic_status code;
  } cases[] = {
      {"empty", stream.bytes, 0, RANKPIC_ERROR_STREAM_ENDS_EARLY},
      {"first half of a stream", stream.bytes, 0, RANKPIC_ERROR_STREAM_ENDS_EARLY},
      {"all but the last byte", stream.bytes, 0, RANKPIC_ERROR_STREAM_ENDS_EARLY},
      {"all one bits", NULL, kOnesSize, RANKPIC_ERROR_RANK_PAST_LIST},
      {"escape of a listed symbol", escape_of_listed, sizeof escape_of_listed, RANKPIC_ERROR_ESCAPE_OF_LISTED_SYMBOL},
      {"upper neighbour in the first row", upper_in_first_row, sizeof upper_in_first_row,
       RANKPIC_ERROR_UPPER_IN_FIRST_ROW},
  };
  size_t i;
  memset(ones, 0xFF, kOnesSize);
  cases[1].size = stream.size / 2;
  cases[2].size = stream.size - 1;
  cases[3].bytes = ones;

  for (i = 0; i < G_N_ELEMENTS(cases); ++i) {
    const char* name = cases[i].name;
    const char* message = rankpic_error_message(cases[i].code);
    guint8* decoded = checked_malloc(RANKPIC_PICTURE_BYTES);
    LoaderEvents events;
    GError* error = NULL;
    int writes_failed;
    GdkPixbuf* pixbuf;
    /* The case is what its name says. */
    CHECK_CASE(rankpic_decode(cases[i].bytes, cases[i].size, decoded, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0) ==
                   cases[i].code,
               name);
    free(decoded);

    pixbuf = load_in_chunks(cases[i].bytes, cases[i].size, 4096, &events, &writes_failed, &error);
    CHECK_CASE(pixbuf == NULL, name);
    CHECK_CASE(events.area_prepared == 0, name);
    CHECK_CASE(error && error->domain == GDK_PIXBUF_ERROR && error->code == GDK_PIXBUF_ERROR_CORRUPT_IMAGE, name);
    CHECK_CASE(error && strcmp(error->message, message) == 0, name);
    if (error) fprintf(stderr, "  %s (incremental): %s\n", name, error->message);
    g_clear_error(&error);
    if (pixbuf) g_object_unref(pixbuf);

    /* gdk-pixbuf refuses an empty file itself, before any loader sees it. */
    if (cases[i].size > 0) {
      char file_name[64];
      char* path;
      snprintf(file_name, sizeof file_name, "damaged-%zu.rkp", i);
      path = scratch_file(scratch, file_name);
      write_file(path, cases[i].bytes, cases[i].size);
      pixbuf = gdk_pixbuf_new_from_file(path, &error);
      CHECK_CASE(pixbuf == NULL, name);
      CHECK_CASE(error && error->domain == GDK_PIXBUF_ERROR && error->code == GDK_PIXBUF_ERROR_CORRUPT_IMAGE, name);
      /* gdk-pixbuf puts the file's name in front. */
      CHECK_CASE(error && g_str_has_suffix(error->message, message), name);
      if (error) fprintf(stderr, "  %s (file): %s\n", name, error->message);
      g_clear_error(&error);
      if (pixbuf) g_object_unref(pixbuf);
      g_free(path);
    }
  }
  free(ones);
  free(stream.bytes);
}

static GdkPixbuf* pixbuf_of(const guint8* rgb) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, RANKPIC_WIDTH, RANKPIC_HEIGHT);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int y;
  for (y = 0; y < RANKPIC_HEIGHT; ++y)
    memcpy(pixels + y * gdk_pixbuf_get_rowstride(pixbuf), rgb + y * RANKPIC_WIDTH * 3, RANKPIC_WIDTH * 3);
  return pixbuf;
}

/* The photograph with an alpha channel that varies from pixel to pixel. */
static GdkPixbuf* with_alpha(GdkPixbuf* rgb) {
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(rgb, FALSE, 0, 0, 0);
  guint8* pixels = gdk_pixbuf_get_pixels(rgba);
  int x, y;
  for (y = 0; y < RANKPIC_HEIGHT; ++y)
    for (x = 0; x < RANKPIC_WIDTH; ++x) pixels[y * gdk_pixbuf_get_rowstride(rgba) + x * 4 + 3] = (guint8)(x + y);
  return rgba;
}

/* The photograph (RGB or RGBA) as a window into a larger pixbuf, whose rows
 * are longer than the picture's and whose other pixels are noise. */
static GdkPixbuf* inside_larger(GdkPixbuf* picture, GdkPixbuf** larger) {
  guint8* pixels;
  guint i, size;
  *larger =
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(picture), 8, RANKPIC_WIDTH + 61, RANKPIC_HEIGHT + 30);
  pixels = gdk_pixbuf_get_pixels_with_length(*larger, &size);
  for (i = 0; i < size; ++i) pixels[i] = (guint8)(i * 7919 >> 3);
  gdk_pixbuf_copy_area(picture, 0, 0, RANKPIC_WIDTH, RANKPIC_HEIGHT, *larger, 37, 11);
  return gdk_pixbuf_new_subpixbuf(*larger, 37, 11, RANKPIC_WIDTH, RANKPIC_HEIGHT);
}

static gboolean same_bytes(const gchar* bytes, gsize size, Stream expected) {
  return bytes && size == expected.size && memcmp(bytes, expected.bytes, size) == 0;
}

typedef struct {
  GdkPixbuf* pixbuf;
  const Stream* expected;
  int saves_wrong;
} SavingThread;

/* Saves the pixbuf with the standard encoder a few times over. */
static gpointer save_repeatedly(gpointer data) {
  SavingThread* thread = data;
  char* keys[] = {"encoder", NULL};
  char* values[] = {"standard", NULL};
  int i;
  for (i = 0; i < 4; ++i) {
    gchar* buffer = NULL;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_bufferv(thread->pixbuf, &buffer, &size, "rankpic", keys, values, NULL) ||
        !same_bytes(buffer, size, *thread->expected))
      ++thread->saves_wrong;
    g_free(buffer);
  }
  return NULL;
}

/* RGB and RGBA, whole and with padded rows, with each encoder setting, to
 * memory and to a file, and from several threads at once: exactly the
 * library's stream. Bad options are refused. */
static void test_save(const guint8* photo, const char* scratch) {
  Stream standard = encode(photo, RANKPIC_ENCODER_STANDARD);
  Stream quality = encode(photo, RANKPIC_ENCODER_QUALITY);
  GdkPixbuf *larger, *larger_rgba;
  GdkPixbuf* rgb = pixbuf_of(photo);
  GdkPixbuf* rgba = with_alpha(rgb);
  GdkPixbuf* window = inside_larger(rgb, &larger);
  GdkPixbuf* rgba_window = inside_larger(rgba, &larger_rgba);
  struct {
    const char* name;
    GdkPixbuf* pixbuf;
  } pixbufs[] = {
      {"RGB", rgb}, {"RGBA", rgba}, {"RGB with padded rows", window}, {"RGBA with padded rows", rgba_window}};
  struct {
    const char* value; /* NULL: no option */
    const Stream* expected;
  } settings[] = {{NULL, &quality}, {"quality", &quality}, {"standard", &standard}};
  /* `named` is what the message must name: the unknown key, or the wrong value. */
  static const struct {
    const char* key;
    const char* value;
    const char* named;
  } bad_options[] = {{"encoder", "high", "not \"high\""},
                     {"encoder", "1", "not \"1\""},
                     {"encoder", "Standard", "not \"Standard\""},
                     {"quality", "high", "no save option \"quality\""},
                     {"compression", "9", "no save option \"compression\""}};
  SavingThread threads[4];
  GThread* running[G_N_ELEMENTS(threads)];
  GdkPixbufFormat* format = NULL;
  GSList* formats = gdk_pixbuf_get_formats();
  GSList* item;
  size_t p, s;
  CHECK(gdk_pixbuf_get_rowstride(window) > RANKPIC_WIDTH * 3);
  CHECK(gdk_pixbuf_get_rowstride(rgba_window) > RANKPIC_WIDTH * 4);

  for (item = formats; item; item = item->next)
    if (is_rankpic(item->data)) format = item->data;
  g_slist_free(formats);
  CHECK(format && gdk_pixbuf_format_is_save_option_supported(format, "encoder"));
  CHECK(format && !gdk_pixbuf_format_is_save_option_supported(format, "quality"));
  CHECK(format && !gdk_pixbuf_format_is_save_option_supported(format, "compression"));

  for (p = 0; p < G_N_ELEMENTS(pixbufs); ++p) {
    for (s = 0; s < G_N_ELEMENTS(settings); ++s) {
      char name[96];
      char* keys[] = {"encoder", NULL};
      char* values[] = {(char*)settings[s].value, NULL};
      gchar* buffer = NULL;
      gsize size = 0;
      GError* error = NULL;
      snprintf(name, sizeof name, "%s, encoder %s", pixbufs[p].name, settings[s].value ? settings[s].value : "unset");
      CHECK_CASE(gdk_pixbuf_save_to_bufferv(pixbufs[p].pixbuf, &buffer, &size, "rankpic",
                                            settings[s].value ? keys : NULL, settings[s].value ? values : NULL, &error),
                 name);
      if (error) fprintf(stderr, "  %s\n", error->message);
      CHECK_CASE(same_bytes(buffer, size, *settings[s].expected), name);
      g_clear_error(&error);
      g_free(buffer);
    }
  }

  {
    char* keys[] = {"encoder", NULL};
    char* values[] = {"standard", NULL};
    char* path = scratch_file(scratch, "saved.rkp");
    gchar* contents = NULL;
    gsize size = 0;
    GError* error = NULL;
    CHECK(gdk_pixbuf_savev(rgba, path, "rankpic", keys, values, &error));
    if (error) fprintf(stderr, "  %s\n", error->message);
    CHECK(g_file_get_contents(path, &contents, &size, NULL) && same_bytes(contents, size, standard));
    g_clear_error(&error);
    g_free(contents);
    g_free(path);
  }

  /* Each thread encodes into memory of its own. */
  for (p = 0; p < G_N_ELEMENTS(threads); ++p) {
    threads[p].pixbuf = pixbufs[p].pixbuf;
    threads[p].expected = &standard;
    threads[p].saves_wrong = 0;
    running[p] = g_thread_new("save", save_repeatedly, &threads[p]);
  }
  for (p = 0; p < G_N_ELEMENTS(threads); ++p) {
    g_thread_join(running[p]);
    CHECK_CASE(threads[p].saves_wrong == 0, pixbufs[p].name);
  }

  for (s = 0; s < G_N_ELEMENTS(bad_options); ++s) {
    char* keys[] = {(char*)bad_options[s].key, NULL};
    char* values[] = {(char*)bad_options[s].value, NULL};
    gchar* buffer = NULL;
    gsize size = 0;
    GError* error = NULL;
    CHECK_CASE(!gdk_pixbuf_save_to_bufferv(rgb, &buffer, &size, "rankpic", keys, values, &error), bad_options[s].named);
    CHECK_CASE(error && error->domain == GDK_PIXBUF_ERROR && error->code == GDK_PIXBUF_ERROR_BAD_OPTION,
               bad_options[s].named);
    CHECK_CASE(error && strstr(error->message, bad_options[s].named), bad_options[s].named);
    /* Every refusal names the two encoders. */
    CHECK_CASE(error && strstr(error->message, "\"quality\" or \"standard\""), bad_options[s].named);
    if (error) fprintf(stderr, "  %s=%s: %s\n", bad_options[s].key, bad_options[s].value, error->message);
    g_clear_error(&error);
    g_free(buffer);
  }

  g_object_unref(rgba_window);
  g_object_unref(larger_rgba);
  g_object_unref(window);
  g_object_unref(larger);
  g_object_unref(rgba);
  g_object_unref(rgb);
  free(quality.bytes);
  free(standard.bytes);
}

/* Only 640 x 400 can be stored; anything else is refused with a reason. */
static void test_wrong_size(void) {
  static const struct {
    int width, height;
    gboolean alpha;
  } sizes[] = {{639, 400, FALSE}, {640, 401, FALSE}, {400, 640, FALSE}, {1, 1, TRUE}, {1280, 800, TRUE}};
  size_t i;
  for (i = 0; i < G_N_ELEMENTS(sizes); ++i) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, sizes[i].alpha, 8, sizes[i].width, sizes[i].height);
    gchar* buffer = NULL;
    gsize size = 0;
    GError* error = NULL;
    char name[64];
    char size_text[32];
    snprintf(name, sizeof name, "%d x %d", sizes[i].width, sizes[i].height);
    snprintf(size_text, sizeof size_text, "not %d x %d", sizes[i].width, sizes[i].height);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    CHECK_CASE(!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "rankpic", &error, NULL), name);
    CHECK_CASE(buffer == NULL, name);
    CHECK_CASE(error && error->domain == GDK_PIXBUF_ERROR && error->code == GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
               name);
    CHECK_CASE(error && strstr(error->message, "640 x 400") && strstr(error->message, size_text), name);
    if (error) fprintf(stderr, "  %s: %s\n", name, error->message);
    g_clear_error(&error);
    g_free(buffer);
    g_object_unref(pixbuf);
  }
}

/* Runs the thumbnailer as the desktop does: `-s SIZE URI OUTPUT`. Returns its
 * exit status (-1 if it did not exit normally) and what it printed on standard
 * error, which is passed on. */
static int run_thumbnailer(const char* thumbnailer, const char* preload, const char* input, int size,
                           const char* output, gchar** printed) {
  gchar* uri = g_filename_to_uri(input, NULL, NULL);
  gchar* size_text = g_strdup_printf("%d", size);
  gchar* argv[] = {(gchar*)thumbnailer, "-s", size_text, uri, (gchar*)output, NULL};
  gchar** environment = g_get_environ();
  GError* error = NULL;
  gint status = -1;
  int exit_status = -1;
  *printed = NULL;
  if (preload) environment = g_environ_setenv(environment, "LD_PRELOAD", preload, TRUE);
  if (g_spawn_sync(NULL, argv, environment, G_SPAWN_DEFAULT, NULL, NULL, NULL, printed, &status, &error)) {
    fputs(*printed, stderr);
    if (WIFEXITED(status)) exit_status = WEXITSTATUS(status);
  } else {
    fprintf(stderr, "%s: %s\n", thumbnailer, error->message);
  }
  g_clear_error(&error);
  g_strfreev(environment);
  g_free(size_text);
  g_free(uri);
  return exit_status;
}

/* The thumbnailer at full size gives the decoded picture exactly (through
 * PNG, which is lossless), at a smaller size a picture of the same shape, and
 * on a damaged stream fails and writes nothing. */
static void test_thumbnail(const guint8* photo, const char* scratch, const char* thumbnailer, const char* preload) {
  static const struct { int size, width, height; } cases[] = {{640, 640, 400}, {128, 128, 80}};
  Stream stream = encode(photo, RANKPIC_ENCODER_STANDARD);
  guint8* expected = library_decode(stream);
  char* input = scratch_file(scratch, "thumbnail.rkp");
  char* damaged = scratch_file(scratch, "thumbnail-damaged.rkp");
  char* damaged_output = scratch_file(scratch, "thumbnail-damaged.png");
  size_t i;
  write_file(input, stream.bytes, stream.size);
  write_file(damaged, stream.bytes, stream.size / 2);

  for (i = 0; i < G_N_ELEMENTS(cases); ++i) {
    char name[32];
    char* output;
    GdkPixbuf* pixbuf;
    GError* error = NULL;
    gchar* printed;
    snprintf(name, sizeof name, "thumbnail-%d.png", cases[i].size);
    output = scratch_file(scratch, name);
    g_remove(output);
    CHECK_CASE(run_thumbnailer(thumbnailer, preload, input, cases[i].size, output, &printed) == 0, name);
    g_free(printed);
    pixbuf = gdk_pixbuf_new_from_file(output, &error);
    CHECK_CASE(pixbuf != NULL, name);
    if (error) fprintf(stderr, "  %s: %s\n", name, error->message);
    CHECK_CASE(
        pixbuf && gdk_pixbuf_get_width(pixbuf) == cases[i].width && gdk_pixbuf_get_height(pixbuf) == cases[i].height,
        name);
    if (cases[i].width == RANKPIC_WIDTH) CHECK_CASE(shows_picture(pixbuf, expected), name);
    g_clear_error(&error);
    if (pixbuf) g_object_unref(pixbuf);
    g_free(output);
  }

  g_remove(damaged_output);
  {
    /* It fails for the loader's reason, not for any other. */
    gchar* printed;
    CHECK(run_thumbnailer(thumbnailer, preload, damaged, 128, damaged_output, &printed) == 1);
    CHECK(printed && strstr(printed, rankpic_error_message(RANKPIC_ERROR_STREAM_ENDS_EARLY)));
    g_free(printed);
  }
  CHECK(!g_file_test(damaged_output, G_FILE_TEST_EXISTS));

  g_free(damaged_output);
  g_free(damaged);
  g_free(input);
  free(expected);
  free(stream.bytes);
}

/* The bytes this process has read so far, from /proc/self/io. */
static guint64 bytes_read(void) {
  gchar* io = NULL;
  guint64 read = 0;
  if (g_file_get_contents("/proc/self/io", &io, NULL, NULL)) {
    const char* line = strstr(io, "rchar: ");
    if (line) read = g_ascii_strtoull(line + 7, NULL, 10);
  }
  g_free(io);
  return read;
}

/* Opens a named pipe for writing once its reader has it open; -1 if no reader
 * comes within half a minute. */
static int open_when_read(const char* fifo) {
  int attempt;
  for (attempt = 0; attempt < 3000; ++attempt) {
    int fd = open(fifo, O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO) break;
    g_usleep(10000);
  }
  return -1;
}

/* Files far longer than any stream, a stream at their start: the readers stop
 * at the longest stream instead of going on to the end. The thumbnailer reads
 * a named pipe the test fills for as long as it reads, the whole-file load a
 * sparse file of 1 GiB, and a loader fed past the longest stream says that its
 * picture is complete. */
static void test_endless(const guint8* photo, const char* scratch, const char* thumbnailer, const char* preload) {
  enum { kPiece = 65536 };
  const guint64 kFillTo = 256u << 20;
  const guint64 kSlack = 1u << 20; /* the pipe's buffer, the readers' own */
  Stream stream = encode(photo, RANKPIC_ENCODER_STANDARD);
  guint8* expected = library_decode(stream);
  guint8* filler = checked_malloc(kPiece);
  memset(filler, 0xFF, kPiece);

  {
    char* fifo = scratch_file(scratch, "endless.rkp");
    char* output = scratch_file(scratch, "endless.png");
    gchar* uri = g_filename_to_uri(fifo, NULL, NULL);
    gchar* argv[] = {(gchar*)thumbnailer, "-s", "640", uri, output, NULL};
    gchar** environment = g_get_environ();
    GError* error = NULL;
    GPid child = 0;
    guint64 written = 0;
    int status = -1, fd;
    g_remove(fifo);
    g_remove(output);
    if (mkfifo(fifo, 0600) != 0) {
      perror(fifo);
      exit(2);
    }
    if (preload) environment = g_environ_setenv(environment, "LD_PRELOAD", preload, TRUE);
    CHECK(g_spawn_async(NULL, argv, environment, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, &child, &error));
    fd = child ? open_when_read(fifo) : -1;
    CHECK(fd >= 0);
    if (fd >= 0) {
      gboolean open = write(fd, stream.bytes, stream.size) == (ssize_t)stream.size;
      written = stream.size;
      while (open && written < kFillTo) {
        const ssize_t n = write(fd, filler, kPiece);
        open = n > 0;
        if (open) written += (guint64)n;
      }
      close(fd);
    }
    if (child) waitpid(child, &status, 0);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (written > RANKPIC_MAX_STREAM_BYTES + kSlack)
      fprintf(stderr, "the thumbnailer read %" G_GUINT64_FORMAT " bytes\n", written);
    CHECK(written <= RANKPIC_MAX_STREAM_BYTES + kSlack);
    {
      GdkPixbuf* thumbnail = gdk_pixbuf_new_from_file(output, NULL);
      CHECK(shows_picture(thumbnail, expected));
      if (thumbnail) g_object_unref(thumbnail);
    }
    g_clear_error(&error);
    g_strfreev(environment);
    g_free(uri);
    g_free(output);
    g_free(fifo);
  }

  {
    char* path = scratch_file(scratch, "sparse.rkp");
    GError* error = NULL;
    GdkPixbuf* pixbuf;
    guint64 before;
    write_file(path, stream.bytes, stream.size);
    if (truncate(path, 1 << 30) != 0) {
      perror(path);
      exit(2);
    }
    before = bytes_read();
    pixbuf = gdk_pixbuf_new_from_file(path, &error);
    if (bytes_read() - before > RANKPIC_MAX_STREAM_BYTES + kSlack)
      fprintf(stderr, "the whole-file load read %" G_GUINT64_FORMAT " bytes\n", bytes_read() - before);
    CHECK(bytes_read() - before <= RANKPIC_MAX_STREAM_BYTES + kSlack);
    CHECK(shows_picture(pixbuf, expected));
    if (error) fprintf(stderr, "  %s\n", error->message);
    g_clear_error(&error);
    if (pixbuf) g_object_unref(pixbuf);
    g_remove(path);
    g_free(path);
  }

  {
    /* A loader given the longest stream has its picture, complete, before it is closed. */
    GError* error = NULL;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-rankpic", &error);
    guint8* longest = checked_malloc(RANKPIC_MAX_STREAM_BYTES);
    GdkPixbufAnimation* animation;
    memcpy(longest, stream.bytes, stream.size);
    memset(longest + stream.size, 0xFF, RANKPIC_MAX_STREAM_BYTES - stream.size);
    CHECK(loader && gdk_pixbuf_loader_write(loader, longest, RANKPIC_MAX_STREAM_BYTES, &error));
    animation = loader ? gdk_pixbuf_loader_get_animation(loader) : NULL;
    CHECK(animation != NULL);
    if (animation) {
      GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, NULL);
      CHECK(!gdk_pixbuf_animation_iter_on_currently_loading_frame(iter));
      CHECK(shows_picture(gdk_pixbuf_animation_iter_get_pixbuf(iter), expected));
      g_object_unref(iter);
    }
    CHECK(loader && gdk_pixbuf_loader_close(loader, &error));
    CHECK(loader && shows_picture(gdk_pixbuf_loader_get_pixbuf(loader), expected));
    if (error) fprintf(stderr, "  %s\n", error->message);
    g_clear_error(&error);
    if (loader) g_object_unref(loader);
    free(longest);
  }
  free(filler);
  free(expected);
  free(stream.bytes);
}

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "";
  guint8* photo;
  const gboolean runs_thumbnailer = strcmp(command, "thumbnail") == 0 || strcmp(command, "endless") == 0;
  if (argc < 4 || (runs_thumbnailer && argc < 5)) {
    fprintf(stderr,
            "usage: pixbuf_test load|incremental|damaged|save|wrong-size PICTURE.ppm SCRATCH\n"
            "       pixbuf_test thumbnail|endless PICTURE.ppm SCRATCH THUMBNAILER [PRELOAD]\n");
    return 2;
  }
  if (g_mkdir_with_parents(argv[3], 0755) != 0) {
    perror(argv[3]);
    return 2;
  }
  photo = read_picture(argv[2]);
  if (strcmp(command, "load") == 0) {
    test_load(photo, argv[3]);
  } else if (strcmp(command, "incremental") == 0) {
    test_incremental(photo);
  } else if (strcmp(command, "damaged") == 0) {
    test_damaged(photo, argv[3]);
  } else if (strcmp(command, "save") == 0) {
    test_save(photo, argv[3]);
  } else if (strcmp(command, "wrong-size") == 0) {
    test_wrong_size();
  } else if (strcmp(command, "thumbnail") == 0) {
    test_thumbnail(photo, argv[3], argv[4], argc > 5 && argv[5][0] ? argv[5] : NULL);
  } else if (strcmp(command, "endless") == 0) {
    signal(SIGPIPE, SIG_IGN); /* a reader that stops is an EPIPE to count, not the end of the test */
    test_endless(photo, argv[3], argv[4], argc > 5 && argv[5][0] ? argv[5] : NULL);
  } else {
    fprintf(stderr, "unknown command %s\n", command);
    free(photo);
    return 2;
  }
  free(photo);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
