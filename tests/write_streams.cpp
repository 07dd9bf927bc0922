// Writes, for each picture named on the command line, the three outputs the
// speed work must never change: the standard encoder's stream, the quality
// encoder's stream and the picture decoded from the standard stream.
//
//   rankpic_streams OUTDIR PICTURE.ppm...
//   -> OUTDIR/NAME.standard, OUTDIR/NAME.quality, OUTDIR/NAME.decoded.ppm
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/picture_codec.h"
#include "picture_files/file_io.h"
#include "picture_files/ppm.h"

namespace {

using namespace rankpic;

int fail(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "rankpic_streams: %s: %s\n", file.c_str(), reason.c_str());
  return 1;
}

std::string base_name(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name.substr(0, name.find_last_of('.'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rankpic_streams OUTDIR PICTURE.ppm...\n");
    return 2;
  }
  const std::string out = argv[1];
  for (int a = 2; a < argc; ++a) {
    const std::string path = argv[a];
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return fail(path, std::strerror(errno));
    std::vector<std::uint8_t> picture(RANKPIC_PICTURE_BYTES);
    const std::string error = read_ppm_rgb(file, PictureBytes(picture));
    std::fclose(file);
    if (!error.empty()) return fail(path, error);

    const std::string stem = out + "/" + base_name(path);
    constexpr PixelLayout kRgb{PixelOrder::rgb, 3 * 640};
    for (const Encoder encoder : {Encoder::standard, Encoder::quality}) {
      std::vector<std::uint8_t> stream(kMaxStreamBytes);
      stream.resize(encode_picture(picture.data(), kRgb, encoder, stream.data(), stream.size()));
      const std::string name = stem + (encoder == Encoder::standard ? ".standard" : ".quality");
      if (std::string e = replace_file(name, stream); !e.empty()) return fail(name, e);
      if (encoder != Encoder::standard) continue;
      std::vector<std::uint8_t> decoded(RANKPIC_PICTURE_BYTES);
      if (decode_picture(stream, decoded.data(), kRgb) != Status::ok) return fail(name, "does not decode");
      const std::string ppm = stem + ".decoded.ppm";
      if (std::string e = replace_file(ppm, write_ppm_rgb(ConstPictureBytes(decoded))); !e.empty()) return fail(ppm, e);
    }
  }
  return 0;
}
