// Round-trips a picture through the installed C++ interface with both
// encoders, as RGB and as BGRA with padded rows.
#include <cstdio>
#include <rankpic/rankpic.hpp>
#include <vector>

int main() {
  std::vector<std::uint8_t> picture(rankpic::kPictureBytes);
  // Byte i is channel i % 3 of the pixel in column i / 3 % 640. That gives a ramp from 0 to 255
  // across the row, plus 40 per channel, wrapping past 255. For example, the last column's third
  // channel is 255 + 80 = 335, stored as 79.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = std::uint8_t((i / 3 % 640) * 255 / 639 + i % 3 * 40);

  for (const rankpic::Encoder encoder : {rankpic::Encoder::standard, rankpic::Encoder::quality}) {
    const rankpic::Result<rankpic::Bytes> stream = rankpic::encode(picture, encoder);
    if (!stream) {
      std::fprintf(stderr, "encode: %s\n", stream.error().message);
      return 1;
    }
    const rankpic::Result<rankpic::Bytes> rgb = rankpic::decode(stream.value());
    // Each BGRA row takes 4 × 640 = 2560 bytes of pixels and 16 of padding, 2576 bytes in all.
    constexpr std::size_t kStride = 4 * 640 + 16;
    const rankpic::Result<rankpic::Bytes> bgra = rankpic::decode(stream.value(), rankpic::Layout::bgra, kStride);
    // The BGRA result must be exactly the size pixels_size gives for that layout and stride,
    // padding included.
    if (!rgb || !bgra || bgra->size() != rankpic::pixels_size(rankpic::Layout::bgra, kStride)) {
      std::fprintf(stderr, "decode failed\n");
      return 1;
    }
    for (std::size_t y = 0; y < 400; ++y) {
      for (std::size_t x = 0; x < 640; ++x) {
        const std::uint8_t* in = rgb->data() + 3 * (y * 640 + x);
        const std::uint8_t* out = bgra->data() + y * kStride + 4 * x;
        // Only the 640 pixels of each row are compared, never its 16 padding bytes, and every
        // alpha must come out 255.
        if (out[0] != in[2] || out[1] != in[1] || out[2] != in[0] || out[3] != 255) {
          std::fprintf(stderr, "BGRA differs from RGB at %zu, %zu\n", x, y);
          return 1;
        }
      }
    }
  }
  const auto failed = rankpic::decode(std::vector<std::uint8_t>(10));
  if (failed || failed.error().code != RANKPIC_ERROR_STREAM_ENDS_EARLY) {
    std::fprintf(stderr, "a stream of 10 zero bytes was not reported as ending early\n");
    return 1;
  }
  std::printf("C++ interface %s: round trips agree in RGB and BGRA\n", rankpic::version());
  return 0;
}
