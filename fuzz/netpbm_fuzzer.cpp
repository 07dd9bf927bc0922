// Any bytes as binary PPM and PGM of any size: a picture within the limits or one line, never more input
// read than the limit allows.
#include "fuzz/read_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rankpic::fuzz::read_as(data, size, rankpic::FileFormat::ppm);
  return 0;
}
