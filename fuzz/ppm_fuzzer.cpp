// Any bytes as a picture file: read_ppm answers with a picture or with a
// message, and never reads more than a header and the pixels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "codec/picture_size.h"
#include "codec/planes.h"
#include "fuzz/fuzz_check.h"
#include "memory_file.h"
#include "picture_files/ppm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rankpic;
  std::FILE* file = test_support::memory_file(std::span(data, size));
  FUZZ_CHECK(file != nullptr);

  static const auto buffer = std::make_unique<Planes>();
  const std::string error = read_ppm(file, *buffer);
  const long stopped_at = std::ftell(file);
  std::fclose(file);

  FUZZ_CHECK(stopped_at >= 0 && std::size_t(stopped_at) <= kMaxPpmHeaderBytes + kPictureBytes);
  if (error.empty()) {
    // The pixels are the last kPictureBytes bytes read, spread over the planes.
    FUZZ_CHECK(std::size_t(stopped_at) > kPictureBytes);
    const std::uint8_t* pixels = data + (std::size_t(stopped_at) - kPictureBytes);
    for (int i = 0; i < kPlaneSize; ++i) {
      for (int c = 0; c < kPlaneCount; ++c) FUZZ_CHECK(plane_of(*buffer, c)[i] == pixels[3 * i + c]);
    }
  }
  return 0;
}
