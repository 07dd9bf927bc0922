// Prints, for each picture named on the command line, the size and RGB PSNR
// that each encoder reaches, as CSV: picture,codec,bits_per_pixel,psnr_db.
// Every stream is decoded again and checked against the encoder's own
// reconstruction before its figures are printed.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "codec/image_codec.h"
#include "driver/ppm.h"

namespace {

using namespace rankpic;

double rgb_psnr(const ImageBuffer& a, const ImageBuffer& b) {
  double squared = 0;
  for (std::size_t i = 0; i < kImageBytes; ++i) {
    const double d = double(a[i]) - double(b[i]);
    squared += d * d;
  }
  if (squared == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * double(kImageBytes) / squared);
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("picture,codec,bits_per_pixel,psnr_db\n");
  for (int n = 1; n < argc; ++n) {
    auto original = std::make_unique<ImageBuffer>();
    std::FILE* file = std::fopen(argv[n], "rb");
    const std::string error = file ? read_ppm(file, *original) : "cannot open";
    if (file) std::fclose(file);
    if (!error.empty()) {
      std::fprintf(stderr, "quality_figures: %s: %s\n", argv[n], error.c_str());
      return 1;
    }
    const std::string name = std::filesystem::path(argv[n]).stem().string();
    for (auto [encoder, label] : {std::pair{Encoder::standard, "rankpic"}, {Encoder::quality, "rankpic --quality"}}) {
      auto reconstruction = std::make_unique<ImageBuffer>(*original);
      const auto stream = compress_image(*reconstruction, encoder);
      auto decoded = std::make_unique<ImageBuffer>();
      if (expand_image(stream, *decoded) != Status::ok || *decoded != *reconstruction) {
        std::fprintf(stderr, "quality_figures: %s: %s stream does not decode to its reconstruction\n", argv[n], label);
        return 1;
      }
      std::printf("%s,%s,%.4f,%.3f\n", name.c_str(), label, double(stream.size()) * 8 / kPlaneSize,
                  rgb_psnr(*original, *decoded));
    }
  }
  return 0;
}
