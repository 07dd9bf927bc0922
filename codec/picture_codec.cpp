// Provisional: the new entry points over the old whole-picture calls, with
// picture- and stream-sized buffers of their own, until the band loops take
// layouts directly.
#include "codec/picture_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/image_codec.h"
#include "codec/interleave.h"

namespace rankpic {

namespace {

struct Channels {
  int r, g, b;
};

Channels channels_of(PixelOrder order) {
  switch (order) {
    case PixelOrder::bgr:
    case PixelOrder::bgra:
      return {2, 1, 0};
    default:
      return {0, 1, 2};
  }
}

}  // namespace

std::size_t bytes_per_pixel(PixelOrder order) {
  switch (order) {
    case PixelOrder::rgb:
    case PixelOrder::bgr:
      return 3;
    case PixelOrder::rgba:
    case PixelOrder::bgra:
      return 4;
    case PixelOrder::planar:
      return 1;
  }
  return 0;
}

std::size_t pixels_extent(PixelLayout layout) {
  const std::size_t row = bytes_per_pixel(layout.order) * kImageWidth;
  if (row == 0 || layout.stride < row) return 0;
  const std::size_t one_plane = layout.stride * (kImageHeight - 1) + row;
  if (layout.order != PixelOrder::planar) return one_plane;
  return 2 * layout.stride * kImageHeight + one_plane;
}

std::size_t encode_picture(const std::uint8_t* pixels, PixelLayout layout, Encoder encoder, std::uint8_t* out,
                           std::size_t capacity) {
  auto planes = std::make_unique_for_overwrite<ImageBuffer>();
  const std::size_t step = bytes_per_pixel(layout.order);
  const Channels c = channels_of(layout.order);
  for (int row = 0; row < kImageHeight; ++row) {
    for (int column = 0; column < kImageWidth; ++column) {
      const std::size_t i = std::size_t(row) * kImageWidth + column;
      if (layout.order == PixelOrder::planar) {
        for (int p = 0; p < kPlaneCount; ++p) {
          (*planes)[p * std::size_t(kPlaneSize) + i] =
              pixels[p * layout.stride * kImageHeight + row * layout.stride + column];
        }
      } else {
        const std::uint8_t* pixel = pixels + row * layout.stride + column * step;
        (*planes)[i] = pixel[c.r];
        (*planes)[kPlaneSize + i] = pixel[c.g];
        (*planes)[2 * std::size_t(kPlaneSize) + i] = pixel[c.b];
      }
    }
  }
  const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(RANKPIC_MAX_STREAM_BYTES);
  const std::size_t length = compress_image_into(
      *planes, encoder == Encoder::quality ? RANKPIC_ENCODER_QUALITY : RANKPIC_ENCODER_STANDARD, room.get());
  std::memcpy(out, room.get(), std::min(length, capacity));
  return length;
}

Status decode_picture(std::span<const std::uint8_t> stream, std::uint8_t* pixels, PixelLayout layout) {
  auto planes = std::make_unique_for_overwrite<ImageBuffer>();
  const Status status = expand_image(stream, *planes);
  if (status != Status::ok) return status;
  const std::size_t step = bytes_per_pixel(layout.order);
  const Channels c = channels_of(layout.order);
  for (int row = 0; row < kImageHeight; ++row) {
    for (int column = 0; column < kImageWidth; ++column) {
      const std::size_t i = std::size_t(row) * kImageWidth + column;
      if (layout.order == PixelOrder::planar) {
        for (int p = 0; p < kPlaneCount; ++p) {
          pixels[p * layout.stride * kImageHeight + row * layout.stride + column] =
              (*planes)[p * std::size_t(kPlaneSize) + i];
        }
      } else {
        std::uint8_t* pixel = pixels + row * layout.stride + column * step;
        pixel[c.r] = (*planes)[i];
        pixel[c.g] = (*planes)[kPlaneSize + i];
        pixel[c.b] = (*planes)[2 * std::size_t(kPlaneSize) + i];
        if (step == 4) pixel[3] = 255;
      }
    }
  }
  return Status::ok;
}

}  // namespace rankpic
