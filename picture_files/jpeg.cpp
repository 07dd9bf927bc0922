#include "picture_files/jpeg.h"

// jpeglib.h needs the definitions of FILE and size_t before it.
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include "picture_files/orientation.h"

namespace rankpic {

namespace {

constexpr std::size_t kPieceBytes = 16384;

// libjpeg reports errors through error_exit, which must not return: it jumps
// back to the setjmp in the function that started the work. Only plain data
// and objects owned by the caller's frame live in the frames it jumps over.
struct JpegContext {
  jpeg_error_mgr errors;  // first, so that the library's pointer to it is one to the context
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 64];
  bool own_message = false;
};

void on_error(j_common_ptr cinfo) {
  auto* context = reinterpret_cast<JpegContext*>(cinfo->err);
  if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) {
    std::snprintf(context->message, sizeof context->message, "out of memory");
    context->own_message = true;
  } else if (!context->own_message) {
    (*cinfo->err->format_message)(cinfo, context->message);
  }
  std::longjmp(context->jump, 1);
}

void on_message(j_common_ptr, int) {}  // the library never prints; warnings are read past as libjpeg does

// Keeps a message of ours for the error that follows.
void keep_message(j_common_ptr cinfo, const std::string& message) {
  auto* context = reinterpret_cast<JpegContext*>(cinfo->err);
  std::snprintf(context->message, sizeof context->message, "%s", message.c_str());
  context->own_message = true;
}

// Jumps back with the message kept. No std::string may be alive in the frames
// it leaves: its destructor would never run.
[[noreturn]] void fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegContext*>(cinfo->err)->jump, 1); }

[[noreturn]] void fail_with(j_common_ptr cinfo, const char* message) {
  keep_message(cinfo, message);
  fail(cinfo);
}

// A progressive file with endless scans would be decoded to its end.
void on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number > kMaxJpegScans) {
    keep_message(cinfo, "JPEG with more than " + std::to_string(kMaxJpegScans) + " scans");
    fail(cinfo);
  }
}

struct Source {
  jpeg_source_mgr manager;  // first, as above
  Input* input;
  JOCTET piece[kPieceBytes];
};

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<Source*>(cinfo->src);
  const std::size_t got = source->input->read(source->piece, sizeof source->piece);
  // The picture is still incomplete: anything short of it is an error, not
  // the grey that libjpeg would fill in.
  if (got == 0) {
    keep_message(reinterpret_cast<j_common_ptr>(cinfo), source->input->why_short("truncated JPEG"));
    fail(reinterpret_cast<j_common_ptr>(cinfo));
  }
  source->manager.next_input_byte = source->piece;
  source->manager.bytes_in_buffer = got;
  return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
  auto& manager = cinfo->src;
  while (count > long(manager->bytes_in_buffer)) {
    count -= long(manager->bytes_in_buffer);
    fill_input_buffer(cinfo);
  }
  if (count > 0) {
    manager->next_input_byte += count;
    manager->bytes_in_buffer -= std::size_t(count);
  }
}

void term_source(j_decompress_ptr) {}

bool decode(Input& input, const ReadLimits& limits, jpeg_decompress_struct& cinfo, JpegContext& context, Source& source,
            Picture& picture, std::vector<std::uint8_t>& cmyk, int& orientation) {
  if (setjmp(context.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = on_progress;
  cinfo.progress = &progress;
  source.input = &input;
  source.manager = {};
  source.manager.init_source = init_source;
  source.manager.fill_input_buffer = fill_input_buffer;
  source.manager.skip_input_data = skip_input_data;
  source.manager.resync_to_restart = jpeg_resync_to_restart;
  source.manager.term_source = term_source;
  cinfo.src = &source.manager;
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);

  input.set_limit(std::min(limits.max_input_bytes, limits.max_metadata_bytes), "before the pixels");
  jpeg_read_header(&cinfo, TRUE);
  input.set_limit(limits.max_input_bytes, "of input");
  if (std::string refusal = size_refusal(cinfo.image_width, cinfo.image_height, limits); !refusal.empty()) {
    keep_message(reinterpret_cast<j_common_ptr>(&cinfo), refusal);
  }
  if (context.own_message) fail(reinterpret_cast<j_common_ptr>(&cinfo));
  // The first Exif segment counts; other APP1 segments hold XMP and the like.
  for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
    if (marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
      orientation = exif_orientation({marker->data, marker->data_length});
      break;
    }
  }

  const bool four_channels = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = four_channels ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t width = cinfo.output_width, height = cinfo.output_height;
  if (cinfo.output_components != (four_channels ? 4 : 3)) {
    fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "JPEG layout that does not convert to RGB");
  }
  bool out_of_memory = false;
  try {
    picture.width = std::uint32_t(width);
    picture.height = std::uint32_t(height);
    picture.rgb.assign(width * height * 3, 0);
    if (four_channels) cmyk.resize(width * 4);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  if (out_of_memory) fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "out of memory");

  while (cinfo.output_scanline < height) {
    const std::size_t y = cinfo.output_scanline;
    std::uint8_t* out = picture.rgb.data() + y * width * 3;
    JSAMPROW row = four_channels ? cmyk.data() : out;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (!four_channels) continue;
    // Adobe's files, nearly all CMYK JPEGs, store the inks inverted.
    const bool inverted = cinfo.saw_Adobe_marker;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* ink = &cmyk[4 * x];
      const unsigned k = inverted ? ink[3] : 255u - ink[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned colour = inverted ? ink[c] : 255u - ink[c];
        out[3 * x + std::size_t(c)] = std::uint8_t((colour * k + 127) / 255);
      }
    }
  }
  // Nothing after the last row is read: jpeg_finish_decompress would look for
  // the end marker through whatever follows.
  return true;
}

struct Destination {
  jpeg_destination_mgr manager;  // first, as above
  std::vector<std::uint8_t>* output;
  std::size_t used = 0;
};

void grow(Destination& destination) {
  std::vector<std::uint8_t>& output = *destination.output;
  output.resize(std::max<std::size_t>(output.size() * 2, 65536));
  destination.manager.next_output_byte = output.data() + destination.used;
  destination.manager.free_in_buffer = output.size() - destination.used;
}

void init_destination(j_compress_ptr cinfo) { grow(*reinterpret_cast<Destination*>(cinfo->dest)); }

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto& destination = *reinterpret_cast<Destination*>(cinfo->dest);
  // libjpeg calls this with the whole buffer full.
  destination.used = destination.output->size();
  bool out_of_memory = false;
  try {
    grow(destination);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  if (out_of_memory) fail_with(reinterpret_cast<j_common_ptr>(cinfo), "out of memory");
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto& destination = *reinterpret_cast<Destination*>(cinfo->dest);
  destination.output->resize(destination.output->size() - destination.manager.free_in_buffer);
}

bool encode(std::span<const std::uint8_t> rgb, int width, int height, int quality, jpeg_compress_struct& cinfo,
            JpegContext& context, Destination& destination) {
  if (setjmp(context.jump)) return false;
  jpeg_create_compress(&cinfo);
  destination.manager.init_destination = init_destination;
  destination.manager.empty_output_buffer = empty_output_buffer;
  destination.manager.term_destination = term_destination;
  cinfo.dest = &destination.manager;
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows but only reads them when compressing.
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t(cinfo.next_scanline) * std::size_t(width) * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

std::string read_jpeg(Input& input, const ReadLimits& limits, Picture& picture) {
  const std::span<const std::uint8_t> start = input.peek(3);
  if (start.size() != 3 || start[0] != 0xFF || start[1] != 0xD8 || start[2] != 0xFF) {
    return input.why_short("not a JPEG picture");
  }
  JpegContext context{};
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&context.errors);
  context.errors.error_exit = on_error;
  context.errors.emit_message = on_message;
  // Out of the frame that setjmp saves, as libjpeg's memory is freed here.
  auto source = std::make_unique<Source>();
  std::vector<std::uint8_t> cmyk;
  int orientation = 1;
  const bool decoded = decode(input, limits, cinfo, context, *source, picture, cmyk, orientation);
  jpeg_destroy_decompress(&cinfo);
  if (!decoded) {
    picture = {};
    return context.own_message ? std::string(context.message) : std::string("damaged JPEG: ") + context.message;
  }
  apply_orientation(picture, orientation);
  return {};
}

std::string write_jpeg(std::span<const std::uint8_t> rgb, int width, int height, int quality,
                       std::vector<std::uint8_t>& jpeg) {
  if (rgb.size() != std::size_t(width) * std::size_t(height) * 3) return "picture size does not match its pixels";
  if (quality < 1 || quality > 100) return "JPEG quality " + std::to_string(quality) + ", expected 1 to 100";
  JpegContext context{};
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&context.errors);
  context.errors.error_exit = on_error;
  context.errors.emit_message = on_message;
  jpeg.clear();
  Destination destination{};
  destination.output = &jpeg;
  const bool encoded = encode(rgb, width, height, quality, cinfo, context, destination);
  jpeg_destroy_compress(&cinfo);
  if (!encoded) return context.message;
  return {};
}

}  // namespace rankpic
