/*
 * Builds the pictures the tests use: from a function of each pixel, from PPM files in the pictures
 * directory, or from a fixed set of synthetic patterns. Each is held in a Planes buffer of three
 * planes kPlaneSize bytes apart, with pixel (x, y) at y * kPictureWidth + x. compress encodes a
 * picture and then replaces the buffer with that encoder's reconstruction, converted back to RGB,
 * so tests can compare decoded output against it. rgb_to_yuv and yuv_to_rgb convert a whole buffer
 * row by row with the plain kernels.
 */
#include "test_pictures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "codec/bands.h"
#include "codec/kernels/kernels.h"
#include "codec/picture_codec.h"
#include "codec/plane_encoder.h"
#include "codec/quality_encoder.h"
#include "picture_files/ppm.h"

namespace rankpic::test_support {

std::string pictures_dir() { return RANKPIC_PICTURES_DIR; }

std::unique_ptr<Planes> blank_picture() { return std::make_unique<Planes>(); }

std::unique_ptr<Planes> picture_of(const std::function<Rgb(int x, int y)>& pixel) {
  auto buffer = blank_picture();
  for (int y = 0; y < kPictureHeight; ++y) {
    for (int x = 0; x < kPictureWidth; ++x) {
      const Rgb c = pixel(x, y);
      const int i = y * kPictureWidth + x;
      // The cast keeps only the low eight bits, so a pixel function returning 256 would store 0.
      plane_of(*buffer, 0)[i] = std::uint8_t(c.r);
      plane_of(*buffer, 1)[i] = std::uint8_t(c.g);
      plane_of(*buffer, 2)[i] = std::uint8_t(c.b);
    }
  }
  return buffer;
}

Rgb pixel_at(const Planes& buffer, int x, int y) {
  const int i = y * kPictureWidth + x;
  return {plane_of(buffer, 0)[i], plane_of(buffer, 1)[i], plane_of(buffer, 2)[i]};
}

std::unique_ptr<Planes> photograph(const std::string& name) {
  return picture_file(pictures_dir() + "/" + name + ".ppm");
}

std::unique_ptr<Planes> picture_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // Throws rather than returning null, so a missing file fails the test that asked for it.
  if (!file) throw std::runtime_error("cannot open " + path);
  std::vector<std::uint8_t> ppm(kPpmFileBytes);
  const std::string error = read_ppm(file, PpmFileBytes(ppm));
  std::fclose(file);
  // read_ppm reports failure as text, and an empty string means success.
  if (!error.empty()) throw std::runtime_error(path + ": " + error);
  const PictureBytes rgb = pixels_of(PpmFileBytes(ppm));
  auto buffer = blank_picture();
  for (int i = 0; i < kPlaneSize; ++i) {
    // The PPM pixels are interleaved, so channel c of pixel i is at 3 * i + c; for example, pixel
    // 2's blue is at 8.
    for (int c = 0; c < kPlaneCount; ++c) plane_of(*buffer, c)[i] = rgb[std::size_t(3 * i + c)];
  }
  return buffer;
}

std::vector<std::string> photograph_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(pictures_dir())) {
    if (entry.path().extension() == ".ppm") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) throw std::runtime_error("no photographs in " + pictures_dir());
  return names;
}

void rgb_to_yuv(Planes& buffer) {
  // One row of each output plane is buffered, so the conversion reads all three input planes of a
  // row before any of them is overwritten.
  std::uint8_t yuv[kPlaneCount][kPictureWidth];
  for (int row = 0; row < kPictureHeight; ++row) {
    std::uint8_t* const pixels = buffer.data() + row * kPictureWidth;
    for (int p = 0; p < kPlaneCount; ++p)
      kernels::plain::forward_row(pixels, PixelOrder::planar, kPlaneSize, p, yuv[p]);
    for (int p = 0; p < kPlaneCount; ++p) std::copy(yuv[p], yuv[p] + kPictureWidth, pixels + p * kPlaneSize);
  }
}

void yuv_to_rgb(Planes& buffer) {
  for (int row = 0; row < kPictureHeight; ++row) {
    std::uint8_t* const pixels = buffer.data() + row * kPictureWidth;
    // Output and input start at the same place, so each row is converted in place.
    kernels::plain::inverse_row(pixels, pixels + kPlaneSize, pixels + 2 * kPlaneSize, PixelOrder::planar, kPlaneSize,
                                pixels);
  }
}

namespace {

// The planes the standard encoder's first stage rebuilds, band by band.
void rebuild_as_the_standard_encoder(Planes& buffer) {
  rgb_to_yuv(buffer);
  std::vector<std::uint8_t> packed(kPackedBandBytes);
  for (int p = 0; p < kPlaneCount; ++p) {
    std::uint8_t* const plane = plane_of(buffer, p);
    // The plane's first sample is read once, before any band is processed, and every band receives
    // it.
    const int first = plane[0];
    for (int row = 0; row < kPictureHeight; row += kBandRows) {
      // The packed symbols are thrown away; only the rows that find_symbols rebuilds in the plane
      // are kept.
      find_symbols(plane + row * kPictureWidth, row, first, packed.data());
    }
  }
}

}  // namespace

std::vector<std::uint8_t> compress(Planes& buffer, rankpic_encoder encoder) {
  std::vector<std::uint8_t> stream(kMaxStreamBytes);
  const bool quality = encoder == RANKPIC_ENCODER_QUALITY;
  // encode_picture returns the number of bytes it wrote, so the resize trims the stream to its
  // length.
  stream.resize(encode_picture(buffer.data(), {PixelOrder::planar, kPictureWidth},
                               quality ? Encoder::quality : Encoder::standard, stream.data(), stream.size()));
  if (quality) {
    // The quality encoder leaves its reconstruction in the planes.
    std::vector<std::uint8_t> scratch(kMaxStreamBytes);
    SymbolList model;
    BitWriter writer = bit_writer(scratch.data(), scratch.size());
    // The quality encoder runs again with a fresh list and a scratch writer only for the
    // reconstruction it leaves in `buffer`; the stream returned is still encode_picture's.
    encode_image_for_quality(buffer, model, writer);
  } else {
    rebuild_as_the_standard_encoder(buffer);
  }
  // Both paths leave the planes in YUV, and the decoder produces RGB, so the reconstruction is
  // converted back before any comparison.
  yuv_to_rgb(buffer);
  return stream;
}

std::vector<std::uint8_t> ppm_file(const Planes& buffer) {
  std::vector<std::uint8_t> bytes(kPpmFileBytes);
  put_ppm_header(PpmFileBytes(bytes));
  const PictureBytes rgb = pixels_of(PpmFileBytes(bytes));
  for (int i = 0; i < kPlaneSize; ++i) {
    for (int c = 0; c < kPlaneCount; ++c) rgb[std::size_t(3 * i + c)] = plane_of(buffer, c)[i];
  }
  return bytes;
}

namespace {

// A small fixed generator, so that every run sees the same noise.
std::uint32_t hash(std::uint32_t x) {
  x ^= x >> 16;
  // Alternating shifts and multiplies spread every input bit across the output, so neighbouring
  // pixel indices give unrelated values.
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

}  // namespace

std::vector<SyntheticPicture> synthetic_pictures() {
  return {
      {"black",
       [](int, int) {
         return Rgb{0, 0, 0};
       }},
      {"white",
       [](int, int) {
         return Rgb{255, 255, 255};
       }},
      {"noise",
       [](int x, int y) {
         // The hash of the pixel's index supplies three of its bytes as r, g and b, so the noise
         // depends only on position.
         const std::uint32_t h = hash(std::uint32_t(y * kPictureWidth + x));
         return Rgb{int(h & 255), int((h >> 8) & 255), int((h >> 16) & 255)};
       }},
      {"gradients",
       [](int x, int y) {
         // x * 255 / 639 spreads 0..639 over 0..255; for example, x = 320 gives 127, and y = 399
         // gives 255.
         return Rgb{x * 255 / 639, y * 255 / 399, (x + y) % 256};
       }},
      {"hard_edges",
       [](int x, int y) {
         // Alternates the two colours over cells 7 pixels wide and 5 tall, like a checkerboard.
         const bool on = ((x / 7) + (y / 5)) % 2 == 0;
         return on ? Rgb{255, 0, 255} : Rgb{0, 255, 0};
       }},
      {"white_left_black_right",
       [](int x, int) {
         return x < 320 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
       }},
      {"saturated_primaries",
       [](int x, int y) {
         static const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 0, 0}};
         // x / 3 makes stripes 3 pixels wide, and + y shifts the colour by one each row, so the
         // stripes run diagonally.
         return colours[(x / 3 + y) % 5];
       }},
      {"dark_noise",
       [](int x, int y) {
         // The XOR feeds the hash different inputs than "noise" uses, so the two patterns differ.
         const std::uint32_t h = hash(std::uint32_t(y * kPictureWidth + x) ^ 0x9E3779B9u);
         // Three bits per channel keep every value in 0..7.
         return Rgb{int(h & 7), int((h >> 3) & 7), int((h >> 6) & 7)};
       }},
  };
}

}  // namespace rankpic::test_support
