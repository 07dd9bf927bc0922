#include "test_pictures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "codec/color_transform.h"
#include "codec/image_codec.h"
#include "picture_files/ppm.h"

namespace rankpic::test_support {

std::string pictures_dir() { return RANKPIC_PICTURES_DIR; }

std::unique_ptr<ImageBuffer> blank_picture() { return std::make_unique<ImageBuffer>(); }

std::unique_ptr<ImageBuffer> picture_of(const std::function<Rgb(int x, int y)>& pixel) {
  auto buffer = blank_picture();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const Rgb c = pixel(x, y);
      const int i = y * kImageWidth + x;
      plane_of(*buffer, 0)[i] = std::uint8_t(c.r);
      plane_of(*buffer, 1)[i] = std::uint8_t(c.g);
      plane_of(*buffer, 2)[i] = std::uint8_t(c.b);
    }
  }
  return buffer;
}

Rgb pixel_at(const ImageBuffer& buffer, int x, int y) {
  const int i = y * kImageWidth + x;
  return {plane_of(buffer, 0)[i], plane_of(buffer, 1)[i], plane_of(buffer, 2)[i]};
}

std::unique_ptr<ImageBuffer> photograph(const std::string& name) {
  return picture_file(pictures_dir() + "/" + name + ".ppm");
}

std::unique_ptr<ImageBuffer> picture_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw std::runtime_error("cannot open " + path);
  std::vector<std::uint8_t> ppm(kPpmFileBytes);
  const std::string error = read_ppm(file, PpmFileBytes(ppm));
  std::fclose(file);
  if (!error.empty()) throw std::runtime_error(path + ": " + error);
  const PictureBytes rgb = pixels_of(PpmFileBytes(ppm));
  auto buffer = blank_picture();
  for (int i = 0; i < kPlaneSize; ++i) {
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

std::vector<std::uint8_t> compress(ImageBuffer& buffer, rankpic_encoder encoder) {
  const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(RANKPIC_MAX_STREAM_BYTES);
  const std::size_t length = compress_image_into(buffer, encoder, room.get());
  yuv_to_rgb(buffer);
  return std::vector<std::uint8_t>(room.get(), room.get() + length);
}

std::vector<std::uint8_t> ppm_file(const ImageBuffer& buffer) {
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
         const std::uint32_t h = hash(std::uint32_t(y * kImageWidth + x));
         return Rgb{int(h & 255), int((h >> 8) & 255), int((h >> 16) & 255)};
       }},
      {"gradients",
       [](int x, int y) {
         return Rgb{x * 255 / 639, y * 255 / 399, (x + y) % 256};
       }},
      {"hard_edges",
       [](int x, int y) {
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
         return colours[(x / 3 + y) % 5];
       }},
      {"dark_noise",
       [](int x, int y) {
         const std::uint32_t h = hash(std::uint32_t(y * kImageWidth + x) ^ 0x9E3779B9u);
         return Rgb{int(h & 7), int((h >> 3) & 7), int((h >> 6) & 7)};
       }},
  };
}

}  // namespace rankpic::test_support
