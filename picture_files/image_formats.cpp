/*
 * Recognises a picture file's format from its leading bytes or from a name, gives each format a
 * display title, and sends a read to the decoder for that format. The rankpic stream format can be
 * named but is not a picture: read_picture refuses it, as it does unknown.
 */
#include "picture_files/image_formats.h"

#include <cctype>
#include <cstring>

#include "picture_files/jpeg.h"
#include "picture_files/netpbm.h"
#include "picture_files/png.h"
#include "picture_files/webp.h"

namespace rankpic {

FileFormat format_of_content(std::span<const std::uint8_t> first) {
  // Checks the length before comparing, so a span too short for a signature gives unknown instead
  // of reading past its end; an 11-byte span that begins "RIFF" fails the "WEBP" test, which needs
  // 12 bytes.
  const auto starts_with = [first](std::size_t at, const char* bytes, std::size_t count) {
    return first.size() >= at + count && std::memcmp(first.data() + at, bytes, count) == 0;
  };
  if (starts_with(0, "P6", 2)) return FileFormat::ppm;
  if (starts_with(0, "P5", 2)) return FileFormat::pgm;
  if (starts_with(0, "\x89PNG\r\n\x1a\n", 8)) return FileFormat::png;
  if (starts_with(0, "\xFF\xD8\xFF", 3)) return FileFormat::jpeg;
  if (starts_with(0, "RIFF", 4) && starts_with(8, "WEBP", 4)) return FileFormat::webp;
  return FileFormat::unknown;
}

FileFormat format_named(std::string_view name) {
  std::string lower(name);
  // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F, so "JPG" and "Jpeg"
  // both match below.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "ppm") return FileFormat::ppm;
  if (lower == "pgm") return FileFormat::pgm;
  if (lower == "png") return FileFormat::png;
  if (lower == "jpg" || lower == "jpeg") return FileFormat::jpeg;
  if (lower == "webp") return FileFormat::webp;
  // A name can select the stream format, but read_picture returns an error for it.
  if (lower == "rkp") return FileFormat::stream;
  return FileFormat::unknown;
}

// With no default case, unknown and any value outside the enumerators reach the final return.
const char* format_title(FileFormat format) {
  switch (format) {
    case FileFormat::ppm:
      return "PPM";
    case FileFormat::pgm:
      return "PGM";
    case FileFormat::png:
      return "PNG";
    case FileFormat::jpeg:
      return "JPEG";
    case FileFormat::webp:
      return "WebP";
    case FileFormat::stream:
      return "rankpic stream";
    case FileFormat::unknown:
      break;
  }
  return "unknown format";
}

std::string read_picture(Input& input, FileFormat format, const ReadLimits& limits, Picture& picture,
                         const DecodeOptions& options) {
  switch (format) {
    case FileFormat::ppm:
    // PPM and PGM go to the same reader.
    case FileFormat::pgm:
      return read_netpbm(input, limits, picture, options);
    case FileFormat::png:
      return read_png(input, limits, picture, options);
    case FileFormat::jpeg:
      return read_jpeg(input, limits, picture, options);
    case FileFormat::webp:
      return read_webp(input, limits, picture, options);
    case FileFormat::stream:
    case FileFormat::unknown:
      break;
  }
  return "not a picture format";
}

}  // namespace rankpic
