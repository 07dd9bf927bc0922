/*
 * Reads and writes the fixed-size P6 files that ppm.h describes. read_ppm reads a file's standard
 * length in one read and checks the header through parse_netpbm_header and header_error. Where the
 * header is longer than the standard one, it moves the pixels back to their place and reads the
 * bytes still missing. find_ppm_pixels applies the same checks to a file already in memory and
 * points into it.
 */
#include "picture_files/ppm.h"

#include <cerrno>
#include <cstring>

#include "picture_files/file_io.h"
#include "picture_files/netpbm_header.h"

namespace rankpic {

namespace {

constexpr std::size_t kPictureBytes = RANKPIC_PICTURE_BYTES;

std::string truncated(std::size_t got) {
  return "truncated: " + std::to_string(got) + " of " + std::to_string(kPictureBytes) + " pixel bytes";
}

// The parser's fault is reported first; only a header parsed without fault is then checked for
// size and maximum value.
std::string header_error(const NetpbmHeader& header, NetpbmHeaderFault fault) {
  switch (fault) {
    case NetpbmHeaderFault::none:
      break;
    case NetpbmHeaderFault::not_netpbm:
      return "not a binary PPM picture (no P6 at the start)";
    case NetpbmHeaderFault::damaged:
      return "damaged PPM header";
    case NetpbmHeaderFault::too_long:
      return "PPM header longer than 4096 bytes";
  }
  if (header.width != RANKPIC_WIDTH || header.height != RANKPIC_HEIGHT) {
    return std::to_string(header.width) + " x " + std::to_string(header.height) + ", expected 640 x 400";
  }
  if (header.max_value != 255) return "maximum value " + std::to_string(header.max_value) + ", expected 255";
  return {};
}

}  // namespace

std::string read_ppm(std::FILE* stream, PpmFileBytes file) {
  std::size_t got = fread_waiting(file.data(), kPpmFileBytes, stream);
  if (std::ferror(stream)) return std::strerror(errno);
  NetpbmHeader header;
  const NetpbmHeaderFault fault = parse_netpbm_header(std::span<const std::uint8_t>(file.data(), got), "6", header);
  if (std::string error = header_error(header, fault); !error.empty()) return error;

  // The shortest header of a 640 x 400 picture is the standard one; a longer
  // one leaves the pixels short of their place and of their last bytes.
  std::size_t pixels = got - header.length;
  // memmove, since source and destination overlap. With a 20-byte header, got = 15 + P gives
  // pixels = P - 5; moving them back 5 bytes leaves room for the 5 bytes still unread. Those are
  // read only if the first read filled the buffer, because a shorter read already hit the stream's
  // end.
  if (header.length > kPpmHeaderBytes) {
    std::memmove(file.data() + kPpmHeaderBytes, file.data() + header.length, pixels);
    if (got == kPpmFileBytes) {
      pixels += fread_waiting(file.data() + kPpmHeaderBytes + pixels, kPictureBytes - pixels, stream);
      if (std::ferror(stream)) return std::strerror(errno);
    }
  }
  if (pixels != kPictureBytes) return truncated(pixels);
  return {};
}

std::string find_ppm_pixels(std::span<const std::uint8_t> file, const std::uint8_t*& pixels) {
  NetpbmHeader header;
  const NetpbmHeaderFault fault = parse_netpbm_header(file, "6", header);
  if (std::string error = header_error(header, fault); !error.empty()) return error;
  // Bytes after the pixels are allowed; only a short file is refused.
  if (const std::size_t got = file.size() - header.length; got < kPictureBytes) return truncated(got);
  pixels = file.data() + header.length;
  return {};
}

void put_ppm_header(PpmFileBytes file) { std::memcpy(file.data(), kPpmHeader, kPpmHeaderBytes); }

std::vector<std::uint8_t> write_ppm_rgb(ConstPictureBytes rgb) {
  std::vector<std::uint8_t> bytes(kPpmFileBytes);
  std::memcpy(bytes.data(), kPpmHeader, kPpmHeaderBytes);
  std::memcpy(bytes.data() + kPpmHeaderBytes, rgb.data(), kPictureBytes);
  return bytes;
}

}  // namespace rankpic
