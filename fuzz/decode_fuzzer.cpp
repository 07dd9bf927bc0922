// Any bytes as a compressed stream: the decoder answers with a picture or with
// one of its errors, touching nothing outside its input and its picture. The
// sanitizers and libFuzzer's limits watch for the rest (hangs, leaks, memory).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codec/image_codec.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rankpic;
  static const auto buffer = std::make_unique<ImageBuffer>();
  const Status status = expand_image(std::span(data, size), *buffer);
  FUZZ_CHECK(status == Status::ok || status == Status::stream_ends_early || status == Status::rank_past_list ||
             status == Status::escape_of_listed_symbol || status == Status::upper_in_first_row);
  return 0;
}
