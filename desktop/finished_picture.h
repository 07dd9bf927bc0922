/* A gdk-pixbuf animation of a single picture that is complete from the
 * start. The programs that feed a loader a file piece by piece (the
 * thumbnailer, gdk_pixbuf_new_from_file_at_size) read until the loader's
 * animation says its frame is no longer loading, or else to the end of the
 * file: handed this one with the decoded picture, they stop reading there. */
#ifndef RANKPIC_FINISHED_PICTURE_H
#define RANKPIC_FINISHED_PICTURE_H

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

/* A new reference to an animation that shows `pixbuf` for ever. */
GdkPixbufAnimation* rankpic_finished_picture_new(GdkPixbuf* pixbuf);

#endif
