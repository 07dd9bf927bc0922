// Any bytes as a picture file: read_ppm answers with a picture or with a
// message, and never reads more than a header and the pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "fuzz/fuzz_check.h"
#include "memory_file.h"
#include "picture_files/netpbm_header.h"
#include "picture_files/ppm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rankpic;
  std::FILE* file = test_support::memory_file(std::span(data, size));
  FUZZ_CHECK(file != nullptr);
  std::setvbuf(file, nullptr, _IONBF, 0);

  static const auto buffer = std::make_unique<std::uint8_t[]>(kPpmFileBytes);
  const PpmFileBytes ppm(buffer.get(), kPpmFileBytes);
  const std::string error = read_ppm(file, ppm);
  const long stopped_at = std::ftell(file);
  std::fclose(file);

  FUZZ_CHECK(stopped_at >= 0 && std::size_t(stopped_at) <= kMaxNetpbmHeaderBytes + RANKPIC_PICTURE_BYTES);
  if (error.empty()) {
    // The pixels are the last bytes read, now right after room for the standard header.
    FUZZ_CHECK(std::size_t(stopped_at) >= kPpmFileBytes);
    const std::uint8_t* pixels = data + (std::size_t(stopped_at) - RANKPIC_PICTURE_BYTES);
    FUZZ_CHECK(std::equal(pixels, pixels + RANKPIC_PICTURE_BYTES, pixels_of(ppm).begin()));
  }
  return 0;
}
