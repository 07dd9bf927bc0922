// Any picture through both encoders: encoding is deterministic, the stream
// fits in kMaxStreamBytes, and the decoder rebuilds exactly the picture the
// encoder's stages rebuilt.
//
// The input is the picture's three planes as they lie in an Planes (red,
// then green, then blue). A shorter input is repeated until it fills the
// picture, so that a few bytes already make a patterned picture; an empty one
// is all black. Bytes past kPictureBytes are ignored.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "codec/picture_codec.h"
#include "codec/picture_size.h"
#include "fuzz/fuzz_check.h"
#include "test_pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rankpic;
  static const auto picture = std::make_unique<Planes>();
  static const auto reconstruction = std::make_unique<Planes>();
  static const auto again = std::make_unique<Planes>();
  static const auto decoded = std::make_unique<Planes>();

  picture->fill(0);
  for (std::size_t at = 0; size > 0 && at < kPictureBytes; at += size) {
    std::memcpy(picture->data() + at, data, std::min(size, kPictureBytes - at));
  }

  for (const rankpic_encoder encoder : {RANKPIC_ENCODER_STANDARD, RANKPIC_ENCODER_QUALITY}) {
    *reconstruction = *picture;
    const std::vector<std::uint8_t> stream = test_support::compress(*reconstruction, encoder);
    FUZZ_CHECK(stream.size() <= kMaxStreamBytes);

    *again = *picture;
    FUZZ_CHECK(test_support::compress(*again, encoder) == stream);
    FUZZ_CHECK(*again == *reconstruction);

    FUZZ_CHECK(decode_picture(stream, decoded->data(), {PixelOrder::planar, kPictureWidth}) == Status::ok);
    FUZZ_CHECK(*decoded == *reconstruction);
  }
  return 0;
}
