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
#include "picture_files/pixel_memory.h"

namespace rankpic {

namespace {

constexpr std::size_t kPieceBytes = 16384;
// Rows decoded at once for a picture turned on its side, whose rows become
// columns: written together, each upright row is visited once for them all.
constexpr std::uint32_t kSidewaysRows = 16;

// libjpeg reports errors through error_exit, which must not return: it jumps
// back to the setjmp in the function that started the work. Only plain data
// and objects owned by the caller's frame live in the frames it jumps over.
struct JpegContext {
  jpeg_error_mgr errors;  // first, so that the library's pointer to it is one to the context
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 64];
  bool own_message = false;
  // Reading: the orientation of the first Exif segment, which only counts
  // before the first scan.
  int orientation = 1;
  bool exif_seen = false;
  bool header_read = false;
  // The scans counted so far and the blocks they decode.
  int scans_counted = 0;
  std::uint64_t scan_blocks = 0;
  std::uint64_t max_scan_blocks = 0;
};

void on_error(j_common_ptr cinfo) {
  auto* context = reinterpret_cast<JpegContext*>(cinfo->err);
  if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) {
    std::snprintf(context->message, sizeof context->message, "out of memory");
    context->own_message = true;
  } else if (cinfo->err->msg_code == JERR_IMAGE_TOO_BIG && cinfo->is_decompressor && !context->own_message) {
    // A size, not damage: said as the other readers say it.
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    std::snprintf(context->message, sizeof context->message, "%u x %u is larger than the limit of %d pixels a side",
                  unsigned(decompress->image_width), unsigned(decompress->image_height), int(JPEG_MAX_DIMENSION));
    context->own_message = true;
  } else if (!context->own_message) {
    (*cinfo->err->format_message)(cinfo, context->message);
  }
  std::longjmp(context->jump, 1);
}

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

void ignore_message(j_common_ptr, int) {}  // the library never prints

// The library never prints. Its warnings about the data (a scan that ends
// before its data, a bad code, a broken progression) mean pixels it would make
// up, grey or a colour smeared on: the read fails instead. Only the two about
// metadata it can read past are let through.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // a trace message, not a warning
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) return;
  auto* context = reinterpret_cast<JpegContext*>(cinfo->err);
  // An end marker where data should be: the file ends before the picture.
  const bool ends = code == JWRN_JPEG_EOF || (code == JWRN_HIT_MARKER && cinfo->is_decompressor &&
                                              reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker == JPEG_EOI);
  if (ends) {
    std::snprintf(context->message, sizeof context->message, "truncated JPEG");
  } else {
    char reason[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, reason);
    std::snprintf(context->message, sizeof context->message, "damaged JPEG: %s", reason);
  }
  context->own_message = true;
  fail(cinfo);
}

// A progressive file with endless scans would be decoded to its end, and a
// small one whose scans hold nothing but runs of empty blocks takes as long
// as a large photograph for each: both are counted as each scan starts.
void on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto& context = *reinterpret_cast<JpegContext*>(cinfo->err);
  const auto& decompress = *reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress.input_scan_number > kMaxJpegScans) {
    keep_message(cinfo, "JPEG with more than " + std::to_string(kMaxJpegScans) + " scans");
    fail(cinfo);
  }
  if (decompress.input_scan_number <= context.scans_counted) return;
  context.scans_counted = decompress.input_scan_number;
  const jpeg_component_info& first = *decompress.cur_comp_info[0];
  context.scan_blocks += decompress.comps_in_scan == 1
                             ? std::uint64_t{first.width_in_blocks} * first.height_in_blocks
                             : std::uint64_t{decompress.MCUs_per_row} * decompress.MCU_rows_in_scan *
                                   std::uint64_t(decompress.blocks_in_MCU);
  if (context.scan_blocks > context.max_scan_blocks) {
    keep_message(cinfo, "JPEG whose scans decode more than " + std::to_string(context.max_scan_blocks) + " blocks");
    fail(cinfo);
  }
}

struct Source {
  jpeg_source_mgr manager;  // first, as above
  Input* input;
  JOCTET piece[kPieceBytes];
  std::uint8_t segment[0xFFFF];  // the one APP1 segment looked into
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

// Takes `count` bytes of input into `out`, or past them if it is null.
void take(j_decompress_ptr cinfo, std::uint8_t* out, std::size_t count) {
  jpeg_source_mgr& manager = *cinfo->src;
  while (count > 0) {
    if (manager.bytes_in_buffer == 0) fill_input_buffer(cinfo);
    const std::size_t n = std::min(count, manager.bytes_in_buffer);
    if (out) out = std::copy_n(manager.next_input_byte, n, out);
    manager.next_input_byte += n;
    manager.bytes_in_buffer -= n;
    count -= n;
  }
}

// APP1 segments hold Exif and XMP. Only the first Exif segment before the
// first scan is looked into, for the orientation, and none is kept: a file
// can hold any number of them, between its scans too.
boolean read_app1(j_decompress_ptr cinfo) {
  auto& context = *reinterpret_cast<JpegContext*>(cinfo->err);
  auto& source = *reinterpret_cast<Source*>(cinfo->src);
  std::uint8_t length[2];
  take(cinfo, length, 2);
  const std::size_t size = std::size_t(length[0]) << 8 | length[1];
  const std::size_t payload = size > 2 ? size - 2 : 0;  // the length counts itself
  if (context.header_read || context.exif_seen) {
    take(cinfo, nullptr, payload);
    return TRUE;
  }
  take(cinfo, source.segment, payload);
  if (payload >= 6 && std::memcmp(source.segment, "Exif\0\0", 6) == 0) {
    context.exif_seen = true;
    context.orientation = exif_orientation({source.segment, payload});
  }
  return TRUE;
}

// What decoding holds at once besides the library's small buffers: the
// picture as decoded (after its DCT scaling, cinfo's output size), the rows
// decoded at once in two forms, and for a file in several scans
// (progressive, or colours in scans of their own) every coefficient of the picture, which stays until the last scan is
// in.
std::uint64_t decode_bytes(const jpeg_decompress_struct& cinfo, std::uint32_t rows_at_once) {
  // The picture at the size it is decoded to; the coefficients at the file's own.
  const std::uint64_t width = cinfo.output_width, height = cinfo.output_height;
  std::uint64_t bytes = width * height * 3 + width * 7 * rows_at_once;
  if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo))) return bytes;
  const auto round_up = [](std::uint64_t value, std::uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
  };
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& component = cinfo.comp_info[c];
    bytes += round_up(component.width_in_blocks, std::uint64_t(component.h_samp_factor)) *
             round_up(component.height_in_blocks, std::uint64_t(component.v_samp_factor)) * DCTSIZE2 * sizeof(JCOEF);
  }
  return bytes;
}

// The smallest of libjpeg's DCT scalings, M/8 for M from 1 to 8, that leaves
// the stored picture at least `least` (stored, not upright) on both sides.
// The scaled IDCT takes the place of the full one, so a picture shrunk this
// way costs a fraction of the full decode in time and memory.
int scale_eighths(std::uint32_t width, std::uint32_t height, Size least) {
  const auto scaled = [](std::uint64_t side, int eighths) { return (side * std::uint64_t(eighths) + 7) / 8; };
  int eighths = 8;
  while (eighths > 1 && scaled(width, eighths - 1) >= least.width && scaled(height, eighths - 1) >= least.height) {
    --eighths;
  }
  return eighths;
}

bool decode(Input& input, const ReadLimits& limits, const DecodeOptions& options, jpeg_decompress_struct& cinfo,
            JpegContext& context, Source& source, Picture& picture, std::vector<std::uint8_t>& row,
            std::vector<std::uint8_t>& rgb_row) {
  if (setjmp(context.jump)) return false;
  context.max_scan_blocks = limits.max_scan_blocks;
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
  jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 1, read_app1);

  input.set_limit(std::min(limits.max_input_bytes, limits.max_metadata_bytes), "before the pixels");
  jpeg_read_header(&cinfo, TRUE);
  context.header_read = true;
  input.set_limit(limits.max_input_bytes, "of input");
  const j_common_ptr common = reinterpret_cast<j_common_ptr>(&cinfo);
  const std::uint32_t width = cinfo.image_width, height = cinfo.image_height;
  const int orientation = context.orientation;
  const bool sideways = turns_sideways(orientation);
  const std::uint32_t upright_width = sideways ? height : width, upright_height = sideways ? width : height;
  if (std::string refusal = size_refusal(upright_width, upright_height, limits); !refusal.empty()) {
    keep_message(common, refusal);
  }
  if (context.own_message) fail(common);
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
    case JCS_CMYK:
    case JCS_YCCK:
      break;
    default:
      keep_message(common, "JPEG of " + std::to_string(cinfo.num_components) +
                               " colour components, not grey (1), colour (3) or CMYK (4)");
      fail(common);
  }
  if (options.least_size) {
    // Asked for upright, as the orientation turns the picture.
    const Size least = options.least_size({upright_width, upright_height});
    cinfo.scale_num = unsigned(scale_eighths(width, height, sideways ? Size{least.height, least.width} : least));
    cinfo.scale_denom = 8;
  }
  jpeg_calc_output_dimensions(&cinfo);
  const std::uint32_t out_width = cinfo.output_width, out_height = cinfo.output_height;
  // The stored columns and rows that are used; the others are never turned
  // into pixels, and reading stops after the last used row.
  Region part{0, 0, out_width, out_height};
  if (options.used_part) {
    Region used = options.used_part(sideways ? Size{out_height, out_width} : Size{out_width, out_height});
    used.right = std::min(used.right, sideways ? out_height : out_width);
    used.bottom = std::min(used.bottom, sideways ? out_width : out_height);
    if (used.left < used.right && used.top < used.bottom)
      part = stored_region(orientation, out_width, out_height, used);
  }
  const std::uint32_t rows_at_once = sideways ? kSidewaysRows : 1;
  const char* kind = !jpeg_has_multiple_scans(&cinfo) ? "JPEG"
                     : cinfo.progressive_mode         ? "progressive JPEG"
                                                      : "JPEG in several scans";
  if (std::string refusal =
          decode_memory_refusal(upright_width, upright_height, decode_bytes(cinfo, rows_at_once), kind, limits);
      !refusal.empty()) {
    keep_message(common, refusal);
  }
  if (context.own_message) fail(common);  // with no string alive in this frame

  const bool four_channels = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = four_channels ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != (four_channels ? 4 : 3) || cinfo.output_width != out_width ||
      cinfo.output_height != out_height) {
    fail_with(common, "JPEG layout that does not convert to RGB");
  }
  if (part.left > 0 || part.right < out_width) {
    // Widened by libjpeg to whole blocks.
    JDIMENSION left = part.left, columns = part.right - part.left;
    jpeg_crop_scanline(&cinfo, &left, &columns);
    part.left = left;
    part.right = left + columns;
  }
  const std::uint32_t part_width = part.right - part.left, part_height = part.bottom - part.top;
  if (cinfo.output_width != part_width) fail_with(common, "JPEG layout that cannot be cropped");
  bool out_of_memory = false;
  try {
    picture.width = sideways ? part_height : part_width;
    picture.height = sideways ? part_width : part_height;
    if (part_width != out_width || part_height != out_height) {
      picture.whole = sideways ? Size{out_height, out_width} : Size{out_width, out_height};
      const Region placed = upright_region(orientation, out_width, out_height, part);
      picture.left = placed.left;
      picture.top = placed.top;
    }
    picture.rgb.resize(std::size_t(part_width) * part_height * 3);  // unwritten until the rows come
    if (!sideways) prefer_large_pages(picture.rgb);                 // written row after row
    row.resize(std::size_t(part_width) * (four_channels ? 4 : 3) * rows_at_once);
    if (four_channels) rgb_row.resize(std::size_t(part_width) * 3 * rows_at_once);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  if (out_of_memory) fail_with(common, "out of memory");

  // Adobe's files, nearly all CMYK JPEGs, store the inks inverted.
  const bool inverted = cinfo.saw_Adobe_marker;
  std::uint8_t* const rgb = four_channels ? rgb_row.data() : row.data();
  if (part.top > 0) jpeg_skip_scanlines(&cinfo, part.top);
  const std::size_t row_samples = std::size_t(part_width) * (four_channels ? 4 : 3);
  while (cinfo.output_scanline < part.bottom) {
    const std::uint32_t y = cinfo.output_scanline - part.top;
    const std::uint32_t count = std::min(rows_at_once, part.bottom - cinfo.output_scanline);
    JSAMPROW samples[kSidewaysRows];
    for (std::uint32_t r = 0; r < count; ++r) samples[r] = row.data() + r * row_samples;
    for (std::uint32_t done = 0; done < count;) done += jpeg_read_scanlines(&cinfo, samples + done, count - done);
    if (four_channels) {
      for (std::size_t x = 0; x < std::size_t(part_width) * count; ++x) {
        const std::uint8_t* ink = &row[4 * x];
        const unsigned k = inverted ? ink[3] : 255u - ink[3];
        for (int c = 0; c < 3; ++c) {
          const unsigned colour = inverted ? ink[c] : 255u - ink[c];
          rgb[3 * x + std::size_t(c)] = std::uint8_t((colour * k + 127) / 255);
        }
      }
    }
    // Turned upright as they come, so the picture is never held twice.
    place_stored_rows(picture, orientation, part_width, part_height, y, rgb, count);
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

std::string read_jpeg(Input& input, const ReadLimits& limits, Picture& picture, const DecodeOptions& options) {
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
  std::vector<std::uint8_t> row, rgb_row;
  const bool decoded = decode(input, limits, options, cinfo, context, *source, picture, row, rgb_row);
  jpeg_destroy_decompress(&cinfo);
  if (!decoded) {
    picture = {};
    return context.own_message ? std::string(context.message) : std::string("damaged JPEG: ") + context.message;
  }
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
  context.errors.emit_message = ignore_message;
  jpeg.clear();
  Destination destination{};
  destination.output = &jpeg;
  const bool encoded = encode(rgb, width, height, quality, cinfo, context, destination);
  jpeg_destroy_compress(&cinfo);
  if (!encoded) return context.message;
  return {};
}

}  // namespace rankpic
