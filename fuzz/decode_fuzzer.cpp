// Any bytes as a compressed stream: the decoder answers with a picture or with
// one of its errors, touching nothing outside its input and its picture, and
// the same answer as the reference that reads one symbol at a time. The
// sanitizers and libFuzzer's limits watch for the rest (hangs, leaks, memory).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/picture_codec.h"
#include "fuzz/fuzz_check.h"
#include "reference_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rankpic;
  static const auto first = std::make_unique<Planes>();
  static const auto second = std::make_unique<Planes>();
  static const auto expected = std::make_unique<Planes>();
  static std::vector<std::uint8_t> extended;
  constexpr PixelLayout kPlanar{PixelOrder::planar, kPictureWidth};
  const Status status = decode_picture(std::span(data, size), first->data(), kPlanar);
  FUZZ_CHECK(test_support::reference_expand(std::span(data, size), *expected) == status);
  if (status == Status::ok) FUZZ_CHECK(*first == *expected);
  // The answer depends on the stream alone: whatever follows the picture's
  // last symbol changes nothing, a picture or an error alike.
  extended.assign(data, data + size);
  extended.insert(extended.end(), 16, 0xFF);
  const Status again = decode_picture(extended, second->data(), kPlanar);
  if (status == Status::ok) {
    FUZZ_CHECK(again == Status::ok);
    FUZZ_CHECK(*first == *second);
  } else if (status != Status::stream_ends_early) {
    FUZZ_CHECK(again == status);  // found in bits that were all there
  }
  return 0;
}
