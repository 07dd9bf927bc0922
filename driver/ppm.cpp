#include "driver/ppm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/vector_clones.h"

namespace rankpic {

namespace {

bool is_whitespace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads the header byte by byte, counting what it has taken so that a file of
// endless comments cannot keep it reading.
struct HeaderReader {
  std::FILE* stream;
  std::size_t taken = 0;

  int next() {
    if (taken == kMaxPpmHeaderBytes) return EOF;
    ++taken;
    return std::getc(stream);
  }

  // Skips whitespace and comments; returns the first byte of the next token.
  int skip_to_token() {
    int c = next();
    for (;;) {
      if (c == '#') {
        while (c != '\n' && c != '\r' && c != EOF) c = next();
      } else if (is_whitespace(c)) {
        c = next();
      } else {
        return c;
      }
    }
  }

  // A decimal number ended by one whitespace byte or by a comment, which then
  // counts as that byte. Returns -1 if there is none or it has more than nine digits.
  long number() {
    int c = skip_to_token();
    if (c < '0' || c > '9') return -1;
    long value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > 999'999'999) return -1;
      c = next();
    }
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != EOF) c = next();
    }
    return is_whitespace(c) ? value : -1;
  }
};

std::string read_error(std::FILE* stream, const char* what) {
  if (std::ferror(stream)) return std::strerror(errno);
  return what;
}

}  // namespace

std::string read_ppm(std::FILE* stream, ImageBuffer& buffer) {
  HeaderReader header{stream};
  const int p = header.next();
  const int six = header.next();
  if (p != 'P' || six != '6') return read_error(stream, "not a binary PPM picture (no P6 at the start)");
  const long width = header.number();
  const long height = header.number();
  const long max_value = header.number();
  if (width < 0 || height < 0 || max_value < 0) {
    if (header.taken == kMaxPpmHeaderBytes) return "PPM header longer than 4096 bytes";
    return read_error(stream, "damaged PPM header");
  }
  if (width != kImageWidth || height != kImageHeight) {
    return std::to_string(width) + " x " + std::to_string(height) + ", expected 640 x 400";
  }
  if (max_value != 255) return "maximum value " + std::to_string(max_value) + ", expected 255";

  // Pixels arrive interleaved; a band of rows at a time is spread over the
  // planes. Reads this large bypass the stream's own buffer.
  constexpr int kBandRows = 32;
  constexpr std::size_t kRowBytes = 3 * kImageWidth;
  std::uint8_t band[kBandRows * kRowBytes];
  for (int row = 0; row < kImageHeight; row += kBandRows) {
    const std::size_t wanted = std::size_t(std::min(kBandRows, kImageHeight - row)) * kRowBytes;
    const std::size_t got = std::fread(band, 1, wanted, stream);
    if (got != wanted) {
      const std::size_t total = std::size_t(row) * kRowBytes + got;
      return read_error(
          stream,
          ("truncated: " + std::to_string(total) + " of " + std::to_string(kImageBytes) + " pixel bytes").c_str());
    }
    planes_from_rgb(std::span<const std::uint8_t>(band, wanted), buffer, std::size_t(row) * kImageWidth);
  }
  return {};
}

RANKPIC_VECTOR_CLONES
void planes_from_rgb(std::span<const std::uint8_t> rgb, ImageBuffer& buffer, std::size_t first) {
  const std::size_t pixels = rgb.size() / 3;
  const std::uint8_t* __restrict in = rgb.data();
  std::uint8_t* __restrict r = plane_of(buffer, 0) + first;
  std::uint8_t* __restrict g = plane_of(buffer, 1) + first;
  std::uint8_t* __restrict b = plane_of(buffer, 2) + first;
  for (std::size_t i = 0; i < pixels; ++i) {
    r[i] = in[3 * i];
    g[i] = in[3 * i + 1];
    b[i] = in[3 * i + 2];
  }
}

RANKPIC_VECTOR_CLONES
void rgb_from_planes(const ImageBuffer& buffer, std::span<std::uint8_t, kImageBytes> rgb) {
  std::uint8_t* __restrict out = rgb.data();
  const std::uint8_t* __restrict r = plane_of(buffer, 0);
  const std::uint8_t* __restrict g = plane_of(buffer, 1);
  const std::uint8_t* __restrict b = plane_of(buffer, 2);
  for (std::size_t i = 0; i < std::size_t{kPlaneSize}; ++i) {
    out[3 * i] = r[i];
    out[3 * i + 1] = g[i];
    out[3 * i + 2] = b[i];
  }
}

std::vector<std::uint8_t> write_ppm(const ImageBuffer& buffer) {
  std::vector<std::uint8_t> bytes(kPpmHeaderBytes + kImageBytes);
  std::memcpy(bytes.data(), kPpmHeader, kPpmHeaderBytes);
  rgb_from_planes(buffer, std::span<std::uint8_t, kImageBytes>(bytes.data() + kPpmHeaderBytes, kImageBytes));
  return bytes;
}

}  // namespace rankpic
