// Round-trips a picture through the installed C++ interface with both encoders.
#include <cstdio>
#include <rankpic/rankpic.hpp>
#include <vector>

int main() {
  std::vector<std::uint8_t> picture(rankpic::kPictureBytes);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = std::uint8_t((i / 3 % 640) * 255 / 639 + i % 3 * 40);

  for (const rankpic::Encoder encoder : {rankpic::Encoder::standard, rankpic::Encoder::quality}) {
    const rankpic::Result<rankpic::Encoded> encoded = rankpic::encode(picture, encoder);
    if (!encoded) {
      std::fprintf(stderr, "encode: %s\n", encoded.error().message);
      return 1;
    }
    const rankpic::Result<rankpic::Bytes> decoded = rankpic::decode(encoded->stream);
    if (!decoded || decoded.value() != encoded->reconstruction) {
      std::fprintf(stderr, "decode does not give the reconstruction back\n");
      return 1;
    }
  }
  const auto failed = rankpic::decode(std::vector<std::uint8_t>(10));
  if (failed || failed.error().code != RANKPIC_ERROR_STREAM_ENDS_EARLY) {
    std::fprintf(stderr, "a stream of 10 zero bytes was not reported as ending early\n");
    return 1;
  }
  std::printf("C++ interface %s: round trips agree\n", rankpic::version());
  return 0;
}
