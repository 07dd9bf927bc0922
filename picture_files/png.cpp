#include "picture_files/png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace rankpic {

namespace {

// libpng reports errors by calling back, and the callback must not return:
// it jumps back to the setjmp in the function that made the call. Only plain
// data lives in the frames it jumps over, so no destructor is skipped.
struct PngContext {
  std::jmp_buf jump;
  char message[200];
  std::vector<std::uint8_t>* output;  // for writing
};

void on_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message);
  std::longjmp(context->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}  // the library never prints

enum class ReadOutcome { ok, failed, wrong_size, wrong_layout, out_of_memory };

ReadOutcome read_pixels(std::FILE* file, png_uint_32 width, png_uint_32 height, png_bytep* rows, PngContext& context,
                        png_uint_32& found_width, png_uint_32& found_height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
  if (!png) return ReadOutcome::out_of_memory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return ReadOutcome::out_of_memory;
  }
  if (setjmp(context.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return ReadOutcome::failed;
  }
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  found_width = png_get_image_width(png, info);
  found_height = png_get_image_height(png, info);
  if (found_width != width || found_height != height) {
    png_destroy_read_struct(&png, &info, nullptr);
    return ReadOutcome::wrong_size;
  }

  const int colour_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  if (bit_depth == 16) png_set_scale_16(png);  // rounds, rather than keeping the high byte
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_channels(png, info) != 3 || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != std::size_t(width) * 3) {
    png_destroy_read_struct(&png, &info, nullptr);
    return ReadOutcome::wrong_layout;
  }
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return ReadOutcome::ok;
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

std::string read_png(std::FILE* file, int width, int height, std::vector<std::uint8_t>& rgb) {
  png_byte signature[8];
  const std::size_t got = std::fread(signature, 1, sizeof signature, file);
  if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    if (std::ferror(file)) return std::strerror(errno);
    return "not a PNG picture";
  }
  rgb.assign(std::size_t(width) * std::size_t(height) * 3, 0);
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) rows[std::size_t(y)] = rgb.data() + std::size_t(y) * std::size_t(width) * 3;

  PngContext context{};
  png_uint_32 found_width = 0, found_height = 0;
  switch (read_pixels(file, png_uint_32(width), png_uint_32(height), rows.data(), context, found_width, found_height)) {
    case ReadOutcome::ok:
      return {};
    case ReadOutcome::failed:
      if (std::ferror(file)) return std::strerror(errno);
      return std::string("damaged PNG: ") + context.message;
    case ReadOutcome::wrong_size:
      return std::to_string(found_width) + " x " + std::to_string(found_height) + ", expected " +
             std::to_string(width) + " x " + std::to_string(height);
    case ReadOutcome::wrong_layout:
      return "PNG layout that does not convert to 8-bit RGB";
    case ReadOutcome::out_of_memory:
      break;
  }
  return "out of memory";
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
