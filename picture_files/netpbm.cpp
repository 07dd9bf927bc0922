#include "picture_files/netpbm.h"

#include <algorithm>

namespace rankpic {

namespace {

bool is_whitespace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

constexpr int kEnd = -1;

// Takes the header a byte at a time, never more than kMaxNetpbmHeaderBytes,
// so that a file of endless comments cannot keep it reading.
struct HeaderReader {
  Input& input;
  std::size_t taken = 0;

  int next() {
    if (taken == kMaxNetpbmHeaderBytes) return kEnd;
    std::uint8_t byte;
    if (input.read(&byte, 1) != 1) return kEnd;
    ++taken;
    return byte;
  }

  void skip_comment(int& c) {
    while (c != '\n' && c != '\r' && c != kEnd) c = next();
  }

  // A decimal number after whitespace and comments, ended by one whitespace
  // byte or by a comment, which then counts as that byte. Returns -1 if there
  // is none or it has more than nine digits.
  long number() {
    int c = next();
    for (;;) {
      if (c == '#') {
        skip_comment(c);
      } else if (is_whitespace(c)) {
        c = next();
      } else {
        break;
      }
    }
    if (c < '0' || c > '9') return -1;
    long value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > 999'999'999) return -1;
      c = next();
    }
    if (c == '#') skip_comment(c);
    return is_whitespace(c) ? value : -1;
  }
};

std::uint8_t scaled(unsigned sample, unsigned max_value) {
  sample = std::min(sample, max_value);
  return std::uint8_t((sample * 255u + max_value / 2) / max_value);
}

std::string read_header_and_pixels(Input& input, const ReadLimits& limits, Picture& picture) {
  HeaderReader header{input};
  const int p = header.next();
  const int kind = header.next();
  if (p != 'P' || (kind != '6' && kind != '5')) {
    return input.why_short("not a binary PPM or PGM picture (no P6 or P5 at the start)");
  }
  const char* name = kind == '6' ? "PPM" : "PGM";
  // The magic number is a token of its own: "P6640" is no picture.
  const int after = header.next();
  if (!is_whitespace(after) && after != '#') return input.why_short(std::string("damaged ") + name + " header");
  int dummy = after;
  if (after == '#') header.skip_comment(dummy);
  const long width = header.number();
  const long height = header.number();
  const long max_value = header.number();
  if (width < 0 || height < 0 || max_value < 0) {
    if (header.taken == kMaxNetpbmHeaderBytes) return std::string(name) + " header longer than 4096 bytes";
    return input.why_short(std::string("damaged ") + name + " header");
  }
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

std::string read_netpbm(Input& input, const ReadLimits& limits, Picture& picture) {
  std::string error = read_header_and_pixels(input, limits, picture);
  if (!error.empty()) picture = {};
  return error;
}

}  // namespace rankpic
