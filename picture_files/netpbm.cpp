/*
 * Reads a binary PPM or PGM into an 8-bit RGB Picture. The header is parsed from peeked bytes and
 * only then taken through the input. The maximum value and the size are checked before the picture
 * is sized. Rows are then read one at a time, either straight into the picture or through a row
 * buffer that is scaled and spread. On any failure the picture is emptied.
 */
#include "picture_files/netpbm.h"

#include <algorithm>

namespace rankpic {

namespace {

// Rounds to nearest: sample 1 of maximum 3 gives (255 + 1) / 3 = 85. The largest sum, 65535 * 255
// + 32767, stays well within unsigned.
std::uint8_t scaled(unsigned sample, unsigned max_value) {
  sample = std::min(sample, max_value);
  return std::uint8_t((sample * 255u + max_value / 2) / max_value);
}

std::string read_header_and_pixels(Input& input, const ReadLimits& limits, Picture& picture) {
  NetpbmHeader header;
  const NetpbmHeaderFault fault = parse_netpbm_header(input.peek(kMaxNetpbmHeaderBytes), "65", header);
  if (fault == NetpbmHeaderFault::not_netpbm) {
    return input.why_short("not a binary PPM or PGM picture (no P6 or P5 at the start)");
  }
  const std::string name = header.kind == '6' ? "PPM" : "PGM";
  if (fault == NetpbmHeaderFault::too_long) return name + " header longer than 4096 bytes";
  // The header's bytes are taken through the input, which counts them against its limit.
  std::uint8_t taken[kMaxNetpbmHeaderBytes];
  // Only now are the peeked header bytes consumed, so the first pixel read starts right after the
  // separating whitespace byte.
  if (fault == NetpbmHeaderFault::damaged || input.read(taken, header.length) != header.length) {
    return input.why_short("damaged " + name + " header");
  }
  const long width = header.width, height = header.height, max_value = header.max_value;
  const char kind = header.kind;
  if (max_value < 1 || max_value > 65535) {
    return "maximum value " + std::to_string(max_value) + ", expected 1 to 65535";
  }
  if (std::string refusal = size_refusal(std::uint64_t(width), std::uint64_t(height), limits); !refusal.empty()) {
    return refusal;
  }

  const std::size_t channels = kind == '6' ? 3 : 1;
  const std::size_t sample_bytes = max_value > 255 ? 2 : 1;
  const std::size_t row_bytes = std::size_t(width) * channels * sample_bytes;
  picture.width = std::uint32_t(width);
  picture.height = std::uint32_t(height);
  picture.rgb.resize(std::size_t(width) * std::size_t(height) * 3);  // unwritten until the rows come
  // RGB with maximum 255 needs no scaling, so its rows are read straight into the picture and no
  // row buffer is made.
  const bool as_is = channels == 3 && max_value == 255;
  std::vector<std::uint8_t> row(as_is ? 0 : row_bytes);
  for (std::size_t y = 0; y < std::size_t(height); ++y) {
    std::uint8_t* out = picture.rgb.data() + y * std::size_t(width) * 3;
    if (as_is) {
      if (input.read(out, row_bytes) != row_bytes) return input.why_short(std::string("truncated ") + name);
      continue;
    }
    if (input.read(row.data(), row_bytes) != row_bytes) return input.why_short(std::string("truncated ") + name);
    const std::size_t samples = std::size_t(width) * channels;
    for (std::size_t i = 0; i < samples; ++i) {
      // Two-byte samples come most significant first: bytes 0x01 0x00 give 256.
      const unsigned sample = sample_bytes == 2 ? unsigned(row[2 * i]) << 8 | row[2 * i + 1] : row[i];
      const std::uint8_t value = scaled(sample, unsigned(max_value));
      if (channels == 3) {
        out[i] = value;
      } else {
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = value;
      }
    }
  }
  return {};
}

}  // namespace

std::string read_netpbm(Input& input, const ReadLimits& limits, Picture& picture, const DecodeOptions&) {
  std::string error = read_header_and_pixels(input, limits, picture);
  // Cleared so that a caller never sees a half-filled picture after an error.
  if (!error.empty()) picture = {};
  return error;
}

}  // namespace rankpic
