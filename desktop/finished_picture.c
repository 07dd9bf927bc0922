/*
 * Wraps one decoded GdkPixbuf as a GdkPixbufAnimation that never changes.
 * rankpic_finished_picture_new and every iterator from get_iter each take their own reference to
 * the same pixbuf, and each object drops only its own at finalize. The animation reports itself
 * static with the pixbuf's size. Its iterators never advance, give a delay of -1 and say their
 * frame is not loading.
 */
#include "finished_picture.h"

typedef struct {
  GdkPixbufAnimation parent_instance;
  GdkPixbuf* pixbuf;
} RankpicFinishedPicture;

typedef struct {
  GdkPixbufAnimationClass parent_class;
} RankpicFinishedPictureClass;

typedef struct {
  GdkPixbufAnimationIter parent_instance;
  /* A separate reference from the animation's, so an iterator keeps its pixbuf even after the
     animation is finalized. */
  GdkPixbuf* pixbuf;
} RankpicFinishedIter;

typedef struct {
  GdkPixbufAnimationIterClass parent_class;
} RankpicFinishedIterClass;

G_DEFINE_TYPE(RankpicFinishedPicture, rankpic_finished_picture, GDK_TYPE_PIXBUF_ANIMATION)
G_DEFINE_TYPE(RankpicFinishedIter, rankpic_finished_iter, GDK_TYPE_PIXBUF_ANIMATION_ITER)

static void finished_picture_finalize(GObject* object) {
  /* Drops the reference before chaining up, since the parent's finalize ends with the instance
     freed. */
  g_clear_object(&((RankpicFinishedPicture*)object)->pixbuf);
  G_OBJECT_CLASS(rankpic_finished_picture_parent_class)->finalize(object);
}

static void finished_iter_finalize(GObject* object) {
  g_clear_object(&((RankpicFinishedIter*)object)->pixbuf);
  G_OBJECT_CLASS(rankpic_finished_iter_parent_class)->finalize(object);
}

static gboolean is_static_image(GdkPixbufAnimation* animation) {
  (void)animation;
  return TRUE;
}

static GdkPixbuf* get_static_image(GdkPixbufAnimation* animation) {
  /* Borrowed: no reference is added, the animation keeps ownership. */
  return ((RankpicFinishedPicture*)animation)->pixbuf;
}

static void get_size(GdkPixbufAnimation* animation, int* width, int* height) {
  /* Read without a NULL check, so the pixbuf must have been set by rankpic_finished_picture_new. */
  GdkPixbuf* pixbuf = ((RankpicFinishedPicture*)animation)->pixbuf;
  /* Either output pointer may be NULL when the caller wants only one dimension. */
  if (width) *width = gdk_pixbuf_get_width(pixbuf);
  if (height) *height = gdk_pixbuf_get_height(pixbuf);
}

static int get_delay_time(GdkPixbufAnimationIter* iter) {
  (void)iter;
  return -1; /* shown for ever */
}

static GdkPixbuf* get_pixbuf(GdkPixbufAnimationIter* iter) { return ((RankpicFinishedIter*)iter)->pixbuf; }

/* What makes the readers stop: the frame is no longer being loaded. */
static gboolean on_currently_loading_frame(GdkPixbufAnimationIter* iter) {
  (void)iter;
  return FALSE;
}

/* gdk-pixbuf's interface still passes the deprecated GTimeVal. */
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
static GdkPixbufAnimationIter* get_iter(GdkPixbufAnimation* animation, const GTimeVal* start_time) {
  RankpicFinishedIter* iter = g_object_new(rankpic_finished_iter_get_type(), NULL);
  (void)start_time; /* may be NULL; nothing moves */
  /* Released in finished_iter_finalize. */
  iter->pixbuf = g_object_ref(((RankpicFinishedPicture*)animation)->pixbuf);
  return (GdkPixbufAnimationIter*)iter;
}

static gboolean advance(GdkPixbufAnimationIter* iter, const GTimeVal* current_time) {
  (void)iter;
  (void)current_time;
  /* FALSE means the frame has not changed, so callers have nothing to redraw. */
  return FALSE;
}
G_GNUC_END_IGNORE_DEPRECATIONS

static void rankpic_finished_picture_class_init(RankpicFinishedPictureClass* class) {
  GdkPixbufAnimationClass* animation_class = GDK_PIXBUF_ANIMATION_CLASS(class);
  G_OBJECT_CLASS(class)->finalize = finished_picture_finalize;
  animation_class->is_static_image = is_static_image;
  animation_class->get_static_image = get_static_image;
  animation_class->get_size = get_size;
  animation_class->get_iter = get_iter;
}

/* GObject zero-fills instances, so pixbuf stays NULL until rankpic_finished_picture_new sets it. */
static void rankpic_finished_picture_init(RankpicFinishedPicture* picture) { (void)picture; }

static void rankpic_finished_iter_class_init(RankpicFinishedIterClass* class) {
  GdkPixbufAnimationIterClass* iter_class = GDK_PIXBUF_ANIMATION_ITER_CLASS(class);
  G_OBJECT_CLASS(class)->finalize = finished_iter_finalize;
  iter_class->get_delay_time = get_delay_time;
  iter_class->get_pixbuf = get_pixbuf;
  iter_class->on_currently_loading_frame = on_currently_loading_frame;
  iter_class->advance = advance;
}

static void rankpic_finished_iter_init(RankpicFinishedIter* iter) { (void)iter; }

GdkPixbufAnimation* rankpic_finished_picture_new(GdkPixbuf* pixbuf) {
  RankpicFinishedPicture* picture = g_object_new(rankpic_finished_picture_get_type(), NULL);
  /* The caller keeps its own reference; the returned animation's single reference is the caller's
     to drop. */
  picture->pixbuf = g_object_ref(pixbuf);
  return (GdkPixbufAnimation*)picture;
}
