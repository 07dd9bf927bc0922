// A stand-in for the codec behind encode_picture and decode_picture, with the
// real one's use of memory and none of its work: it reads the picture (every
// cache line), writes a stream of a photograph's length, and writes every byte
// of a decoded picture. Linked into the rankpic program in place of the codec,
// it leaves what the program itself costs as a process: start-up, reading,
// the buffers' pages, writing and the flushes (rankpic_io_skeleton).
#include <cstring>

#include "codec/picture_codec.h"

namespace rankpic {

namespace {

constexpr std::size_t kPictureBytes = 640 * 400 * 3;
constexpr std::size_t kStreamBytes = 220'000;  // about a photograph's standard stream

}  // namespace

std::size_t bytes_per_pixel(PixelOrder order) { return order == PixelOrder::planar ? 1 : 3; }

std::size_t pixels_extent(PixelLayout) { return kPictureBytes; }

std::size_t encode_picture(const std::uint8_t* pixels, PixelLayout, Encoder, std::uint8_t* out, std::size_t capacity) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kPictureBytes; i += 64) sum = std::uint8_t(sum + pixels[i]);
  for (std::size_t i = 0; i < kStreamBytes && i < capacity; ++i) out[i] = std::uint8_t(pixels[i] + sum);
  return kStreamBytes;
}

Status decode_picture(std::span<const std::uint8_t> stream, std::uint8_t* pixels, PixelLayout) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < stream.size(); i += 64) sum = std::uint8_t(sum + stream[i]);
  for (std::size_t i = 0; i < kPictureBytes; ++i) pixels[i] = std::uint8_t(i + sum);
  return Status::ok;
}

}  // namespace rankpic
