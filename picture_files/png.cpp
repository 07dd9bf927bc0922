#include "picture_files/png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "picture_files/alpha.h"

namespace rankpic {

namespace {

// Input is handed to libpng's progressive reader in pieces this large, so it
// is read at most this far past the end of the image data.
constexpr std::size_t kPieceBytes = 8192;
// Single ancillary chunks and how many of them libpng would keep; all are
// skipped unread here, so these are a second line only.
constexpr png_alloc_size_t kMaxChunkBytes = 8'000'000;
constexpr png_uint_32 kMaxCachedChunks = 128;

// libpng reports errors by calling back, and the callback must not return:
// it jumps back to the setjmp in the function that made the call. Only plain
// data and objects owned by the caller's frame live in the frames it jumps
// over, so no destructor is skipped.
struct PngContext {
  std::jmp_buf jump;
  char message[200];
  bool own_message = false;  // the message is ours, not libpng's
  // Reading:
  const ReadLimits* limits = nullptr;
  const DecodeOptions* options = nullptr;
  Picture* picture = nullptr;
  std::vector<png_bytep>* rows = nullptr;
  bool interlaced = false;
  bool alpha = false;    // rows come as RGBA, to be blended over the background
  bool started = false;  // the header is read and the picture allocated
  bool complete = false;
  // Writing:
  std::vector<std::uint8_t>* output = nullptr;
};

void on_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  if (!context->own_message) std::snprintf(context->message, sizeof context->message, "%s", message);
  std::longjmp(context->jump, 1);
}

// Keeps a message of ours for the error that follows.
void keep_message(PngContext& context, const std::string& message) {
  std::snprintf(context.message, sizeof context.message, "%s", message.c_str());
  context.own_message = true;
}

// The library never prints. Between the header and the last row libpng only
// warns of image data zlib cannot inflate, and then fills no more rows: that
// is damage, not a file cut short. Before (the CRC of an ancillary chunk
// skipped unread) and after (data past the last row) nothing read changes.
void on_warning(png_structp png, png_const_charp message) {
  auto& context = *static_cast<PngContext*>(png_get_error_ptr(png));
  if (!context.started || context.complete) return;
  // libpng puts the chunk's name before a message that may start with it already.
  const char* colon = std::strstr(message, ": ");
  if (colon && std::strncmp(colon + 2, message, std::size_t(colon - message) + 2) == 0) message = colon + 2;
  std::snprintf(context.message, sizeof context.message, "damaged PNG: %s", message);
  context.own_message = true;
  png_error(png, context.message);
}

// No std::string may be alive in the frames png_error leaves: its destructor
// would never run.
[[noreturn]] void fail_with(png_structp png, PngContext& context, const char* message) {
  std::snprintf(context.message, sizeof context.message, "%s", message);
  context.own_message = true;
  png_error(png, context.message);
}

void on_header(png_structp png, png_infop info) {
  auto& context = *static_cast<PngContext*>(png_get_progressive_ptr(png));
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (std::string refusal = size_refusal(width, height, *context.limits); !refusal.empty()) {
    keep_message(context, refusal);
  }
  if (context.own_message) png_error(png, context.message);
  const int colour_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  if (bit_depth == 16) png_set_scale_16(png);  // rounds, rather than keeping the high byte
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Alpha, as a channel or as a transparent colour (tRNS), comes as a fourth
  // channel, scaled to 8 bits like the colour, and is blended row by row.
  context.alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  context.interlaced = png_set_interlace_handling(png) > 1;
  png_read_update_info(png, info);
  const std::size_t channels = context.alpha ? 4 : 3;
  if (png_get_channels(png, info) != channels || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != std::size_t(width) * channels) {
    fail_with(png, context, "PNG layout that does not convert to 8-bit RGB");
  }
  // No exception may unwind through libpng's C frames.
  bool out_of_memory = false;
  try {
    context.picture->width = width;
    context.picture->height = height;
    context.picture->had_alpha = context.alpha;
    context.picture->rgb.resize(std::size_t(width) * height * 3);  // unwritten until the rows come
    context.rows->resize(height);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  if (out_of_memory) fail_with(png, context, "out of memory");
  for (png_uint_32 y = 0; y < height; ++y)
    (*context.rows)[y] = context.picture->rgb.data() + std::size_t(y) * width * 3;
  context.started = true;
}

void on_row(png_structp png, png_bytep row, png_uint_32 number, int pass) {
  auto& context = *static_cast<PngContext*>(png_get_progressive_ptr(png));
  if (number >= context.rows->size()) return;
  // A pass with no pixels in this row hands over no row.
  if (row && !context.alpha) png_progressive_combine_row(png, (*context.rows)[number], row);
  if (row && context.alpha) {
    // The row comes at full width, each pixel of the pass at its own place
    // (libpng repeats it into the places later passes fill): those of the
    // pass are blended into the picture's row.
    const std::size_t width = context.picture->width;
    const std::size_t first = context.interlaced ? std::size_t(PNG_PASS_START_COL(pass)) : 0;
    const std::size_t step = context.interlaced ? std::size_t(PNG_PASS_COL_OFFSET(pass)) : 1;
    std::uint8_t* out = (*context.rows)[number];
    const Colour background = context.options->background;
    if (step == 1) {
      blend_over(row, width, background, out);
    } else {
      for (std::size_t x = first; x < width; x += step) blend_over(row + 4 * x, 1, background, out + 3 * x);
    }
  }
  // libpng hands over every row of every pass, the last pass ending with the
  // last row, whether or not that pass has pixels in it.
  const int last_pass = context.interlaced ? 6 : 0;
  // The rest of the piece being processed is looked at, but libpng inflates
  // nothing past the last row (it takes more output there for extra data and
  // stops), and no further piece is handed to it. Pausing here instead would
  // leave libpng's count of buffered bytes wrapped round in the middle of
  // image data, processing it for ever.
  if (pass == last_pass && number + 1 == context.rows->size()) context.complete = true;
}

// Feeds the input to libpng until the last row is in.
bool read_pixels(Input& input, png_structp png, png_infop info, PngContext& context) {
  if (setjmp(context.jump)) return false;
  png_set_progressive_read_fn(png, &context, on_header, on_row, nullptr);
  // libpng's own limits on the sides would refuse a large picture with a
  // vaguer message than ours, which on_header gives.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxCachedChunks);
  // Every ancillary chunk, known or not, is skipped without being looked at:
  // nothing in them changes the pixels read here.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);

  const ReadLimits& limits = *context.limits;
  input.set_limit(std::min(limits.max_input_bytes, limits.max_metadata_bytes), "before the pixels");
  bool limit_raised = false;
  png_byte piece[kPieceBytes];
  while (!context.complete) {
    const std::size_t got = input.read(piece, sizeof piece);
    if (got == 0) {
      keep_message(context, input.why_short("truncated PNG"));
      return false;
    }
    png_process_data(png, info, piece, got);
    if (context.started && !limit_raised) {
      input.set_limit(limits.max_input_bytes, "of input");
      limit_raised = true;
    }
  }
  return true;
}

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  // No exception may unwind through libpng's C frames; its own error path
  // takes over instead.
  bool out_of_memory = false;
  try {
    context->output->insert(context->output->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  if (out_of_memory) png_error(png, "out of memory");  // outside the handler: it does not return
}

void flush_nothing(png_structp) {}

bool write_pixels(png_uint_32 width, png_uint_32 height, png_bytep* rows, PngContext& context) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(context.jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &context, append_bytes, flush_nothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string read_png(Input& input, const ReadLimits& limits, Picture& picture, const DecodeOptions& options) {
  const std::span<const std::uint8_t> signature = input.peek(8);
  if (signature.size() != 8 || png_sig_cmp(signature.data(), 0, 8) != 0) {
    return input.why_short("not a PNG picture");
  }
  PngContext context{};
  context.limits = &limits;
  context.options = &options;
  context.picture = &picture;
  std::vector<png_bytep> rows;
  context.rows = &rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
  if (!png) return "out of memory";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return "out of memory";
  }
  const bool read = read_pixels(input, png, info, context);
  png_destroy_read_struct(&png, &info, nullptr);
  if (read) return {};
  picture = {};
  return context.own_message ? std::string(context.message) : std::string("damaged PNG: ") + context.message;
}

std::string write_png(std::span<const std::uint8_t> rgb, int width, int height, std::vector<std::uint8_t>& png) {
  if (rgb.size() != std::size_t(width) * std::size_t(height) * 3) return "picture size does not match its pixels";
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  // libpng takes non-const row pointers but only reads them when writing.
  for (int y = 0; y < height; ++y) {
    rows[std::size_t(y)] = const_cast<png_bytep>(rgb.data() + std::size_t(y) * std::size_t(width) * 3);
  }
  png.clear();
  PngContext context{};
  context.output = &png;
  if (!write_pixels(png_uint_32(width), png_uint_32(height), rows.data(), context)) {
    return context.message[0] ? context.message : "out of memory";
  }
  return {};
}

}  // namespace rankpic
