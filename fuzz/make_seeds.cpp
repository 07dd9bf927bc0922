// Writes the seed corpus of the fuzz targets, made from the pictures in
// pictures/ and from the synthetic test pictures, so that none of it needs to
// live in the repository:
//   rankpic_make_seeds DIRECTORY
// fills DIRECTORY/decode (streams of both encoders, cut short and with junk
// after them), DIRECTORY/public_decode (streams behind a byte that picks the
// layout and padding), DIRECTORY/ppm (picture files with header variants, cut short),
// DIRECTORY/round_trip (pictures as the round-trip target reads them), and
// small pictures in each format the converter reads for DIRECTORY/png, jpeg,
// webp and netpbm.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/picture_size.h"
#include "format_seeds.h"
#include "picture_files/ppm.h"
#include "test_pictures.h"

namespace {

using namespace rankpic;
namespace fs = std::filesystem;

void write(const fs::path& path, const std::uint8_t* bytes, std::size_t size) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) { write(path, bytes.data(), bytes.size()); }

std::vector<std::uint8_t> stream_of(const Planes& picture, rankpic_encoder encoder) {
  auto copy = std::make_unique<Planes>(picture);
  return test_support::compress(*copy, encoder);
}

std::vector<std::uint8_t> head(const std::vector<std::uint8_t>& bytes, std::size_t n) {
  return {bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(n, bytes.size()))};
}

std::vector<std::uint8_t> ppm_with_header(const std::string& header, const std::vector<std::uint8_t>& ppm,
                                          std::size_t pixel_bytes = kPictureBytes) {
  std::vector<std::uint8_t> file(header.begin(), header.end());
  file.insert(file.end(), ppm.begin() + kPpmHeaderBytes, ppm.begin() + std::ptrdiff_t(kPpmHeaderBytes + pixel_bytes));
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rankpic_make_seeds DIRECTORY\n");
    return 2;
  }
  try {
    const fs::path out = argv[1];
    for (const char* target : {"decode", "public_decode", "ppm", "round_trip", "png", "jpeg", "webp", "netpbm"}) {
      fs::remove_all(out / target);
      fs::create_directories(out / target);
    }

    struct Named {
      std::string name;
      std::unique_ptr<Planes> picture;
    };
    std::vector<Named> pictures;
    for (const std::string& name : test_support::photograph_names()) {
      pictures.push_back({name, test_support::photograph(name)});
    }
    // Noise is left out: its stream of megabytes would slow every mutation.
    for (const auto& synthetic : test_support::synthetic_pictures()) {
      if (synthetic.name != "noise") pictures.push_back({synthetic.name, test_support::picture_of(synthetic.pixel)});
    }

    for (const Named& p : pictures) {
      write(out / "decode" / (p.name + ".standard"), stream_of(*p.picture, RANKPIC_ENCODER_STANDARD));
      write(out / "decode" / (p.name + ".quality"), stream_of(*p.picture, RANKPIC_ENCODER_QUALITY));
    }
    const std::vector<std::uint8_t> stream = stream_of(*pictures[0].picture, RANKPIC_ENCODER_STANDARD);
    for (std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{100}, stream.size() / 3, stream.size() - 1}) {
      write(out / "decode" / ("astronaut.first" + std::to_string(n)), head(stream, n));
    }
    // Every layout and padding (20 values of the first byte) on small
    // streams; large ones only slow every mutation down.
    for (const Named& p : pictures) {
      if (p.name != "gradients" && p.name != "hard_edges") continue;
      const std::vector<std::uint8_t> small = stream_of(*p.picture, RANKPIC_ENCODER_QUALITY);
      for (std::uint8_t selector = 0; selector < 20; ++selector) {
        std::vector<std::uint8_t> seed = {selector};
        seed.insert(seed.end(), small.begin(), small.end());
        write(out / "public_decode" / (p.name + "." + std::to_string(selector)), seed);
      }
    }
    for (std::uint8_t selector : {2, 9, 19}) {
      std::vector<std::uint8_t> seed = {selector};
      seed.insert(seed.end(), stream.begin(), stream.begin() + std::ptrdiff_t(stream.size() / 2));
      write(out / "public_decode" / ("astronaut.half." + std::to_string(selector)), seed);
    }

    std::vector<std::uint8_t> with_junk = stream;
    with_junk.insert(with_junk.end(), stream.begin(), stream.begin() + 1000);
    write(out / "decode" / "astronaut.junk_after", with_junk);

    const std::vector<std::uint8_t> ppm = test_support::ppm_file(*pictures[0].picture);
    write(out / "ppm" / "astronaut.ppm", ppm);
    for (const Named& p : pictures) {
      if (p.name == "gradients") write(out / "ppm" / "gradients.ppm", test_support::ppm_file(*p.picture));
    }
    write(out / "ppm" / "comments.ppm", ppm_with_header("P6\n# made by hand\n640 400\n# depth\n255\n", ppm));
    write(out / "ppm" / "comments_after_numbers.ppm", ppm_with_header("P6 #x\n640#y\n400#z\n255#end\n", ppm));
    write(out / "ppm" / "other_whitespace.ppm", ppm_with_header("P6\r\n640\t400\r\n00255\r", ppm));
    write(out / "ppm" / "truncated.ppm", ppm_with_header(kPpmHeader, ppm, 1000));
    write(out / "ppm" / "header_only.ppm", ppm_with_header(kPpmHeader, ppm, 0));
    write(out / "ppm" / "wrong_size.ppm", ppm_with_header("P6\n800 600\n255\n", ppm, 3000));

    for (std::size_t i = 0; i < pictures.size(); i += 3) {
      write(out / "round_trip" / pictures[i].name, pictures[i].picture->data(), kPictureBytes);
    }
    for (std::size_t n : {1, 3, 7, 3 * kPictureWidth, 1000}) {
      write(out / "round_trip" / ("first" + std::to_string(n)), pictures[0].picture->data(), n);
    }

    write_format_seeds(out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rankpic_make_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
