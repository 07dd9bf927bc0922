/*
 * Writes small seed files for the picture-file readers' fuzz targets: three drawn pictures in
 * every format and variant, then hand-built files with features the plain writers do not produce.
 * Every file goes through write_seed, which throws on failure, so one unwritable path ends the
 * whole run.
 */
#include "format_seeds.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "picture_fixtures.h"

namespace rankpic {

namespace fs = std::filesystem;

void write_seed(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // The stream is checked only once, after the write, so a file that would not open and a write
  // that failed throw the same message.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void write_format_seeds(const fs::path& out) {
  // Small pictures: larger ones only slow every mutation down.
  using test_support::Rgb;
  // Every channel stays within 0 to 255: x * 6 reaches 234 at x = 39, y * 10 reaches 230 at y =
  // 23, and (x ^ y) * 4 reaches at most 252.
  const Picture small = test_support::drawn(40, 24, [](int x, int y) { return Rgb{x * 6, y * 10, (x ^ y) * 4}; });
  const Picture tiny = test_support::drawn(1, 1, [](int, int) { return Rgb{1, 2, 3}; });
  // Seventeen columns give an odd width; red reaches 240 and green falls from 255 to 95 over the
  // three rows.
  const Picture odd = test_support::drawn(17, 3, [](int x, int y) { return Rgb{x * 15, 255 - y * 80, 128}; });
  for (const auto& [name, picture] : {std::pair{"small", &small}, std::pair{"tiny", &tiny}, std::pair{"odd", &odd}}) {
    write_seed(out / "png" / name, test_support::png_of(*picture));
    write_seed(out / "jpeg" / name, test_support::jpeg_of(*picture));
    write_seed(out / "webp" / (std::string(name) + ".lossy"), test_support::webp_of(*picture, false));
    write_seed(out / "webp" / (std::string(name) + ".lossless"), test_support::webp_of(*picture, true));
    write_seed(out / "netpbm" / (std::string(name) + ".ppm"), test_support::ppm_of(*picture));
    write_seed(out / "netpbm" / (std::string(name) + ".pgm"), test_support::pgm_of(*picture));
  }
  // PNG: text before the pixels, compressed data after them.
  std::vector<std::uint8_t> annotated = test_support::png_start(40, 24);
  const std::string words = "Comment\0seed";
  for (const auto& chunk : {test_support::png_chunk("tEXt", {words.begin(), words.end()}),
                            test_support::png_chunk("IDAT", test_support::png_image_data(small, 5000)),
                            test_support::png_chunk("IEND", {})}) {
    annotated.insert(annotated.end(), chunk.begin(), chunk.end());
  }
  write_seed(out / "png" / "annotated", annotated);
  // JPEG: the Exif orientation in both byte orders.
  write_seed(out / "jpeg" / "exif6_intel", test_support::with_exif_orientation(test_support::jpeg_of(small), 6));
  write_seed(out / "jpeg" / "exif8_motorola", test_support::with_exif_orientation(test_support::jpeg_of(odd), 8, true));
  // Netpbm: other depths and a commented header.
  const auto netpbm = [](const std::string& header, std::vector<std::uint8_t> samples) {
    samples.insert(samples.begin(), header.begin(), header.end());
    return samples;
  };
  // 2 x 1 pixels at maximum 65535 take two bytes a sample: 2 * 3 * 2 = 12 bytes.
  write_seed(out / "netpbm" / "deep.ppm", netpbm("P6\n2 1\n65535\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // At maximum 15 each of the three grey samples takes one byte.
  write_seed(out / "netpbm" / "shallow.pgm", netpbm("P5 #c\n3 1 15\n", {0, 7, 15}));
}

}  // namespace rankpic
