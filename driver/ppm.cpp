#include "driver/ppm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/interleave.h"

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

// Reads the header up to the one whitespace byte before the pixels.
std::string read_ppm_header(std::FILE* stream) {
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
  return {};
}

}  // namespace

std::string read_ppm_rgb(std::FILE* stream, std::span<std::uint8_t, kImageBytes> rgb) {
  if (std::string error = read_ppm_header(stream); !error.empty()) return error;
  // One read this large bypasses the stream's own buffer.
  const std::size_t got = std::fread(rgb.data(), 1, kImageBytes, stream);
  if (got != kImageBytes) {
    return read_error(
        stream, ("truncated: " + std::to_string(got) + " of " + std::to_string(kImageBytes) + " pixel bytes").c_str());
  }
  return {};
}

std::string read_ppm(std::FILE* stream, ImageBuffer& buffer) {
  std::vector<std::uint8_t> rgb(kImageBytes);
  std::string error = read_ppm_rgb(stream, std::span<std::uint8_t, kImageBytes>(rgb));
  if (error.empty()) planes_from_rgb(rgb, buffer);
  return error;
}

std::vector<std::uint8_t> write_ppm(const ImageBuffer& buffer) {
  std::vector<std::uint8_t> bytes(kPpmHeaderBytes + kImageBytes);
  std::memcpy(bytes.data(), kPpmHeader, kPpmHeaderBytes);
  rgb_from_planes(buffer, std::span<std::uint8_t, kImageBytes>(bytes.data() + kPpmHeaderBytes, kImageBytes));
  return bytes;
}

std::vector<std::uint8_t> write_ppm_rgb(std::span<const std::uint8_t, kImageBytes> rgb) {
  std::vector<std::uint8_t> bytes(kPpmHeaderBytes + kImageBytes);
  std::memcpy(bytes.data(), kPpmHeader, kPpmHeaderBytes);
  std::memcpy(bytes.data() + kPpmHeaderBytes, rgb.data(), kImageBytes);
  return bytes;
}

}  // namespace rankpic
