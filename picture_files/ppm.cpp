#include "picture_files/ppm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "picture_files/file_io.h"

namespace rankpic {

namespace {

constexpr long kWidth = RANKPIC_WIDTH;
constexpr long kHeight = RANKPIC_HEIGHT;
constexpr std::size_t kPixels = std::size_t{RANKPIC_WIDTH} * RANKPIC_HEIGHT;
constexpr std::size_t kPictureBytes = RANKPIC_PICTURE_BYTES;

bool is_whitespace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads the header byte by byte, counting what it has taken so that a file of
// endless comments cannot keep it reading.
struct HeaderReader {
  std::FILE* stream;
  std::size_t taken = 0;

  int next() {
    if (taken == kMaxPpmHeaderBytes) return EOF;
    ++taken;
    return getc_waiting(stream);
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
  // The magic number is a token of its own: "P6640" is no picture of ours.
  const int after = header.next();
  if (!is_whitespace(after) && after != '#') return read_error(stream, "damaged PPM header");
  std::ungetc(after, stream);
  --header.taken;
  const long width = header.number();
  const long height = header.number();
  const long max_value = header.number();
  if (width < 0 || height < 0 || max_value < 0) {
    if (header.taken == kMaxPpmHeaderBytes) return "PPM header longer than 4096 bytes";
    return read_error(stream, "damaged PPM header");
  }
  if (width != kWidth || height != kHeight) {
    return std::to_string(width) + " x " + std::to_string(height) + ", expected 640 x 400";
  }
  if (max_value != 255) return "maximum value " + std::to_string(max_value) + ", expected 255";
  return {};
}

std::string truncated(std::FILE* stream, std::size_t got) {
  return read_error(
      stream, ("truncated: " + std::to_string(got) + " of " + std::to_string(kPictureBytes) + " pixel bytes").c_str());
}

}  // namespace

std::string read_ppm_rgb(std::FILE* stream, PictureBytes rgb) {
  if (std::string error = read_ppm_header(stream); !error.empty()) return error;
  // One read this large bypasses the stream's own buffer.
  const std::size_t got = fread_waiting(rgb.data(), kPictureBytes, stream);
  if (got != kPictureBytes) return truncated(stream, got);
  return {};
}

std::string read_ppm(std::FILE* stream, PictureBytes planes) {
  if (std::string error = read_ppm_header(stream); !error.empty()) return error;
  // Reads this large bypass the stream's own buffer after its first one.
  std::vector<std::uint8_t> band(kPpmBandBytes);
  std::size_t done = 0;
  while (done < kPictureBytes) {
    const std::size_t want = std::min(kPpmBandBytes, kPictureBytes - done);
    const std::size_t got = fread_waiting(band.data(), want, stream);
    rankpic_planes_from_rgb(band.data(), done / 3, got / 3, planes.data());
    done += got;
    if (got != want) return truncated(stream, done);
  }
  return {};
}

std::span<const std::uint8_t> PpmPieces::next() {
  if (pixel_ == kPixels) return {};
  std::uint8_t* pixels = piece_.data();
  if (pixel_ == 0) {
    std::memcpy(pixels, kPpmHeader, kPpmHeaderBytes);
    pixels += kPpmHeaderBytes;
  }
  const std::size_t count = std::min(kPpmBandBytes / 3, kPixels - pixel_);
  rankpic_rgb_from_planes(planes_.data(), pixel_, count, pixels);
  pixel_ += count;
  return {piece_.data(), std::size_t(pixels - piece_.data()) + 3 * count};
}

std::vector<std::uint8_t> write_ppm_rgb(ConstPictureBytes rgb) {
  std::vector<std::uint8_t> bytes(kPpmHeaderBytes + kPictureBytes);
  std::memcpy(bytes.data(), kPpmHeader, kPpmHeaderBytes);
  std::memcpy(bytes.data() + kPpmHeaderBytes, rgb.data(), kPictureBytes);
  return bytes;
}

}  // namespace rankpic
