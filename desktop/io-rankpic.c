/* A gdk-pixbuf loader for rankpic streams, so that GTK programs, image
 * viewers and the thumbnailer show .rkp files and can save pictures as them.
 *
 * Built only on the public C interface. The stream has no header and no magic
 * number, so the module declares no signature: gdk-pixbuf picks it through the
 * MIME type image/x-rankpic, which shared-mime-info gives to *.rkp files.
 *
 * Reading buffers the whole stream and decodes it once the input ends, or once
 * it holds RANKPIC_MAX_STREAM_BYTES, past which no decoder reads: the decoder
 * needs the complete stream and says nothing about a part of it. The pixbuf is
 * handed out only once it is complete, so a caller never sees a partly filled
 * picture, and with an animation that tells the readers who would otherwise
 * go on to the end of the file that loading is over. A whole file is read no
 * further than the longest stream. Nothing here is global, so the module is
 * thread-safe. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND
#include <errno.h>
#include <gmodule.h>
#include <rankpic/rankpic.h>
#include <stdio.h>
#include <string.h>

#include "finished_picture.h"

/* The first buffer; most streams are a few hundred kilobytes. */
#define INITIAL_CAPACITY (64u * 1024u)

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  guint8* stream;
  gsize length;
  gsize capacity;
  gboolean size_told;
  gboolean no_pixels_wanted;
  gboolean delivered;
} RankpicContext;

/* Damaged or cut streams are corrupt images; the rest are not about the data. */
static void set_library_error(GError** error, int code) {
  GdkPixbufError kind = GDK_PIXBUF_ERROR_FAILED;
  switch (code) {
    case RANKPIC_ERROR_OUT_OF_MEMORY:
      kind = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
      break;
    case RANKPIC_ERROR_STREAM_ENDS_EARLY:
    case RANKPIC_ERROR_RANK_PAST_LIST:
    case RANKPIC_ERROR_ESCAPE_OF_LISTED_SYMBOL:
    case RANKPIC_ERROR_UPPER_IN_FIRST_ROW:
      kind = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
      break;
    default:
      break;
  }
  g_set_error_literal(error, GDK_PIXBUF_ERROR, kind, rankpic_error_message(code));
}

static void set_out_of_memory(GError** error) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                      rankpic_error_message(RANKPIC_ERROR_OUT_OF_MEMORY));
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
  RankpicContext* context = g_try_new0(RankpicContext, 1);
  if (!context) {
    set_out_of_memory(error);
    return NULL;
  }
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  return context;
}

/* Every stream is a 640 x 400 picture, so the size is known from the first
 * byte on: callers that only want the size (gdk_pixbuf_get_file_info) or a
 * scaled picture learn it before the stream is complete. A caller that sets
 * the size to zero wants no pixels, and the load stops there. */
static gboolean tell_size(RankpicContext* context, GError** error) {
  if (!context->size_told) {
    int width = RANKPIC_WIDTH, height = RANKPIC_HEIGHT;
    context->size_told = TRUE;
    if (context->size_func) context->size_func(&width, &height, context->user_data);
    context->no_pixels_wanted = width <= 0 || height <= 0;
  }
  if (context->no_pixels_wanted) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the caller wanted no pixels");
    return FALSE;
  }
  return TRUE;
}

static gboolean deliver(RankpicContext* context, GError** error);

/* Input past RANKPIC_MAX_STREAM_BYTES is dropped rather than refused: the
 * decoder never reads that far and ignores whatever follows a stream, so the
 * picture is the same, and the buffer stays bounded however much is fed. */
static gboolean load_increment(gpointer data, const guchar* bytes, guint size, GError** error) {
  RankpicContext* context = data;
  gsize wanted;
  if (!tell_size(context, error)) return FALSE;
  if (context->delivered) return TRUE;
  wanted = MIN((gsize)size, (gsize)RANKPIC_MAX_STREAM_BYTES - context->length);
  if (wanted == 0) return TRUE;
  if (context->length + wanted > context->capacity) {
    gsize capacity = context->capacity ? context->capacity : INITIAL_CAPACITY;
    guint8* grown;
    while (capacity < context->length + wanted) capacity *= 2;
    capacity = MIN(capacity, (gsize)RANKPIC_MAX_STREAM_BYTES);
    grown = g_try_realloc(context->stream, capacity);
    if (!grown) {
      set_out_of_memory(error);
      return FALSE;
    }
    context->stream = grown;
    context->capacity = capacity;
  }
  memcpy(context->stream + context->length, bytes, wanted);
  context->length += wanted;
  /* No decoder reads further: whatever follows cannot change the picture. */
  if (context->length == RANKPIC_MAX_STREAM_BYTES) return deliver(context, error);
  return TRUE;
}

/* Decodes the buffered stream straight into a new pixbuf's rows, or sets
 * `error`. A pixbuf that fails is dropped: its pixels are then unspecified. */
static GdkPixbuf* decode(const RankpicContext* context, GError** error) {
  static const guint8 empty[1] = {0};
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, RANKPIC_WIDTH, RANKPIC_HEIGHT);
  int code;
  if (!pixbuf) {
    set_out_of_memory(error);
    return NULL;
  }
  code =
      rankpic_decode(context->length ? context->stream : empty, context->length, gdk_pixbuf_get_pixels(pixbuf),
                     gdk_pixbuf_get_byte_length(pixbuf), RANKPIC_LAYOUT_RGB, (size_t)gdk_pixbuf_get_rowstride(pixbuf));
  if (code != RANKPIC_OK) {
    g_object_unref(pixbuf);
    set_library_error(error, code);
    return NULL;
  }
  return pixbuf;
}

/* Decodes the buffered stream and hands the picture over, complete. */
static gboolean deliver(RankpicContext* context, GError** error) {
  GdkPixbuf* pixbuf = decode(context, error);
  GdkPixbufAnimation* finished;
  if (!pixbuf) return FALSE;
  finished = rankpic_finished_picture_new(pixbuf);
  if (context->prepared_func) context->prepared_func(pixbuf, finished, context->user_data);
  if (context->updated_func) context->updated_func(pixbuf, 0, 0, RANKPIC_WIDTH, RANKPIC_HEIGHT, context->user_data);
  g_object_unref(finished);
  g_object_unref(pixbuf);
  context->delivered = TRUE;
  return TRUE;
}

static gboolean stop_load(gpointer data, GError** error) {
  RankpicContext* context = data;
  /* The size first, as for a stream that arrived in increments: an empty
   * stream has had no chance to tell it. */
  const gboolean loaded = context->delivered || (tell_size(context, error) && deliver(context, error));
  g_free(context->stream);
  g_free(context);
  return loaded;
}

/* A whole file (gdk_pixbuf_new_from_file): read no further than the longest
 * stream, however long the file is. */
static GdkPixbuf* load(FILE* file, GError** error) {
  RankpicContext context = {0};
  GdkPixbuf* pixbuf = NULL;
  context.stream = g_try_malloc(RANKPIC_MAX_STREAM_BYTES);
  if (!context.stream) {
    set_out_of_memory(error);
    return NULL;
  }
  context.length = fread(context.stream, 1, RANKPIC_MAX_STREAM_BYTES, file);
  if (ferror(file)) {
    const int code = errno;
    g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(code), g_strerror(code));
  } else {
    pixbuf = decode(&context, error);
  }
  g_free(context.stream);
  return pixbuf;
}

/* The "encoder" save option: "quality", the default, comes closer to the
 * picture at no more bits; "standard" gives the very bytes of the rankpic
 * program. Every decoder reads both. */
static gboolean parse_options(gchar** keys, gchar** values, rankpic_encoder* encoder, GError** error) {
  *encoder = RANKPIC_ENCODER_QUALITY;
  for (; keys && *keys; ++keys, ++values) {
    if (strcmp(*keys, "encoder") != 0) {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                  "rankpic has no save option \"%s\"; its one option is \"encoder\", \"quality\" or \"standard\"",
                  *keys);
      return FALSE;
    }
    if (strcmp(*values, "quality") == 0) {
      *encoder = RANKPIC_ENCODER_QUALITY;
    } else if (strcmp(*values, "standard") == 0) {
      *encoder = RANKPIC_ENCODER_STANDARD;
    } else {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                  "rankpic encoder must be \"quality\" or \"standard\", not \"%s\"", *values);
      return FALSE;
    }
  }
  return TRUE;
}

/* Room for the longest stream, one for each thread that saves, freed when the
 * thread ends. A buffer this large made for every save would come fresh from
 * the kernel each time (the C library maps such allocations on their own),
 * page by page as the stream is written; these pages stay. */
static GPrivate stream_room = G_PRIVATE_INIT(g_free);

static guint8* thread_stream_room(void) {
  guint8* room = g_private_get(&stream_room);
  if (!room) {
    room = g_try_malloc(RANKPIC_MAX_STREAM_BYTES);
    g_private_set(&stream_room, room);
  }
  return room;
}

static gboolean check_saveable(GdkPixbuf* pixbuf, GError** error) {
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (width != RANKPIC_WIDTH || height != RANKPIC_HEIGHT) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                "rankpic stores only pictures of %d x %d pixels, not %d x %d", RANKPIC_WIDTH, RANKPIC_HEIGHT, width,
                height);
    return FALSE;
  }
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      (channels != 3 && channels != 4)) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                        "rankpic stores only 8-bit RGB or RGBA pixbufs");
    return FALSE;
  }
  return TRUE;
}

/* Encoded straight from the pixbuf's rows, RGB or RGBA. Alpha is ignored,
 * not blended: the format has no transparency, and the stored colour is what
 * rankpic-convert keeps from a PNG with alpha as well. */
static gboolean save_to_callback(GdkPixbufSaveFunc save_func, gpointer user_data, GdkPixbuf* pixbuf, gchar** keys,
                                 gchar** values, GError** error) {
  rankpic_encoder encoder;
  guint8* stream;
  size_t stream_size = 0;
  int code;
  if (!parse_options(keys, values, &encoder, error) || !check_saveable(pixbuf, error)) return FALSE;
  stream = thread_stream_room();
  if (!stream) {
    set_out_of_memory(error);
    return FALSE;
  }
  code =
      rankpic_encode(gdk_pixbuf_read_pixels(pixbuf), gdk_pixbuf_get_byte_length(pixbuf),
                     gdk_pixbuf_get_n_channels(pixbuf) == 4 ? RANKPIC_LAYOUT_RGBA : RANKPIC_LAYOUT_RGB,
                     (size_t)gdk_pixbuf_get_rowstride(pixbuf), encoder, stream, RANKPIC_MAX_STREAM_BYTES, &stream_size);
  if (code != RANKPIC_OK) {
    set_library_error(error, code);
    return FALSE;
  }
  if (!save_func((const gchar*)stream, stream_size, error, user_data)) {
    /* A save function should say why; not every one does. */
    if (error && !*error)
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "writing the rankpic stream failed");
    return FALSE;
  }
  return TRUE;
}

static gboolean is_save_option_supported(const gchar* key) { return g_strcmp0(key, "encoder") == 0; }

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
  /* The animation's types stay registered with GLib: their code must stay loaded. */
  if (module->module) g_module_make_resident(module->module);
  module->load = load;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
  module->save_to_callback = save_to_callback;
  module->is_save_option_supported = is_save_option_supported;
}

void fill_info(GdkPixbufFormat* info) {
  /* No magic number to match: the list ends at once. */
  static GdkPixbufModulePattern signature[] = {{NULL, NULL, 0}};
  static gchar* mime_types[] = {"image/x-rankpic", NULL};
  static gchar* extensions[] = {"rkp", NULL};
  info->name = "rankpic";
  info->signature = signature;
  info->description = "rankpic picture";
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = NULL;
}
