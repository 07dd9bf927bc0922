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

#include "picture_files/file_io.h"
#include "picture_files/ppm.h"
#include "rankpic/rankpic.hpp"

namespace {

using namespace rankpic;

// Prints the file and reason to standard error and returns 1, which main hands back at once, so
// the first failing picture ends the whole run.
int fail(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "rankpic_streams: %s: %s\n", file.c_str(), reason.c_str());
  return 1;
}

// Cuts the directory after the last '/' and the extension from the last '.': "pics/a.b.ppm" gives
// "a.b"; with no '/' the npos + 1 wraps to 0 and the whole path is kept, and with no '.' the whole
// name is kept.
std::string base_name(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name.substr(0, name.find_last_of('.'));
}

}  // namespace

int main(int argc, char** argv) {
  // Usage errors exit with 2, failures with 1, success with 0.
  if (argc < 3) {
    std::fprintf(stderr, "usage: rankpic_streams OUTDIR PICTURE.ppm...\n");
    return 2;
  }
  const std::string out = argv[1];
  for (int a = 2; a < argc; ++a) {
    const std::string path = argv[a];
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return fail(path, std::strerror(errno));
    std::vector<std::uint8_t> ppm(kPpmFileBytes);
    const std::string error = read_ppm(file, PpmFileBytes(ppm));
    std::fclose(file);
    if (!error.empty()) return fail(path, error);
    const PictureBytes picture = pixels_of(PpmFileBytes(ppm));

    const std::string stem = out + "/" + base_name(path);
    // The standard encoder comes first, so its stream and its decoded picture are written before
    // the quality stream is made.
    for (const Encoder encoder : {Encoder::standard, Encoder::quality}) {
      const Result<Bytes> stream = encode(picture, encoder);
      const std::string name = stem + (encoder == Encoder::standard ? ".standard" : ".quality");
      if (!stream) return fail(path, stream.error().message);
      // replace_file answers with an empty string on success, else the reason.
      if (std::string e = replace_file(name, stream.value()); !e.empty()) return fail(name, e);
      // Only the standard stream is decoded; the quality stream is written and left there.
      if (encoder != Encoder::standard) continue;
      const Result<Bytes> decoded = decode(stream.value());
      if (!decoded) return fail(name, decoded.error().message);
      const std::string decoded_name = stem + ".decoded.ppm";
      if (std::string e = replace_file(decoded_name, write_ppm_rgb(ConstPictureBytes(decoded.value()))); !e.empty())
        return fail(decoded_name, e);
    }
  }
  return 0;
}
