// rankpic PICTURE.ppm   compresses the picture into the file "a"
// rankpic               expands "a" into the picture "b"
//
// Both names are fixed and relative to the working directory; arguments after
// the first are ignored. Nothing is printed on success. On failure one line on
// stderr names the file and what is wrong, the exit status is 1, and an
// existing "a" or "b" is left as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/file_io.h"
#include "driver/ppm.h"
#include "rankpic/rankpic.hpp"

namespace {

using namespace rankpic;

const char* const kCompressedName = "a";
const char* const kExpandedName = "b";

int fail(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "rankpic: %s: %s\n", file.c_str(), reason.c_str());
  return 1;
}

int compress(const std::string& picture_name) {
  if (picture_name.empty()) {
    std::fprintf(stderr, "rankpic: empty file name\n");
    return 1;
  }
  std::FILE* picture = std::fopen(picture_name.c_str(), "rb");
  if (!picture) return fail(picture_name, std::strerror(errno));
  std::vector<std::uint8_t> rgb(kPictureBytes);
  const std::string error = read_ppm_rgb(picture, std::span<std::uint8_t, kImageBytes>(rgb));
  std::fclose(picture);
  if (!error.empty()) return fail(picture_name, error);

  const Result<Encoded> encoded = encode(rgb);
  if (!encoded) return fail(picture_name, encoded.error().message);
  if (std::string e = replace_file(kCompressedName, encoded->stream); !e.empty()) return fail(kCompressedName, e);
  return 0;
}

int expand() {
  std::vector<std::uint8_t> stream;
  if (std::string e = read_file(kCompressedName, kMaxStreamSize, stream); !e.empty()) return fail(kCompressedName, e);
  const Result<std::vector<std::uint8_t>> rgb = decode(stream);
  if (!rgb) return fail(kCompressedName, rgb.error().message);
  const std::vector<std::uint8_t> ppm = write_ppm_rgb(std::span<const std::uint8_t, kImageBytes>(rgb.value()));
  if (std::string e = replace_file(kExpandedName, ppm); !e.empty()) return fail(kExpandedName, e);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return compress(argv[1]);
  return expand();
}
