// The picture through the planes' two stages, a band of rows at a time, in
// stream order (docs/FORMAT.md, section 2): every band of Y, then of U, then
// of V, one list throughout.
#include "codec/picture_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/bands.h"
#include "codec/bit_reader.h"
#include "codec/bit_writer.h"
#include "codec/kernels/kernels.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"
#include "codec/quality_encoder.h"
#include "codec/rank_code.h"

namespace rankpic {

static_assert(kMaxStreamBytes == (kPlaneCount * 8 + std::size_t{kPlaneCount} * (kPlaneSize - 1) * kLongestRankCodeBits +
                                  kMaxSymbols * kLiteralBits + 7) /
                                     8);

namespace {

// For planar pixels, the bytes from one plane to the next.
std::size_t plane_bytes_of(PixelLayout layout) { return layout.stride * kPictureHeight; }

std::size_t encode_standard(const std::uint8_t* pixels, PixelLayout layout, std::uint8_t* out, std::size_t capacity) {
  // Local, so that their addresses never escape and the serial stage keeps
  // them in registers.
  SymbolList model;
  BitWriter writer = bit_writer(out, capacity);
  alignas(64) std::uint8_t band_with_row_above[kBandWithRowAboveBytes];
  alignas(64) std::uint8_t packed[kPackedBandBytes] = {};
  std::uint8_t* const band = band_with_row_above + kPictureWidth;
  const std::size_t plane_bytes = plane_bytes_of(layout);
  const auto forward_row = kernels::row_kernels().forward_row;
  for (int p = 0; p < kPlaneCount; ++p) {
    int first = 0;
    for (int row = 0; row < kPictureHeight; row += kBandRows) {
      for (int k = 0; k < kBandRows; ++k) {
        forward_row(pixels + std::size_t(row + k) * layout.stride, layout.order, plane_bytes, p,
                    band + k * kPictureWidth);
      }
      if (row == 0) first = band[0];
      find_symbols(band, row, first, packed);
      write_band(packed, row, model, writer);
      std::memcpy(band_with_row_above, band + (kBandRows - 1) * kPictureWidth, kPictureWidth);
    }
  }
  flush_bits(writer);
  return writer.position;
}

// The quality encoder's whole planes of its own (768,000 bytes), one set for
// each thread that runs it: made at the thread's first quality encode and
// freed when the thread ends. A thread runs one call at a time, so its calls
// take turns with them and no two threads share any. Planes made anew for
// every call would come fresh from the kernel page by page whenever the
// allocator had handed the last ones back in between, which glibc does or not
// depending on what else the process allocates. A failed allocation throws
// std::bad_alloc and keeps nothing, so the thread's next call tries again.
Planes& thread_planes() {
  thread_local std::unique_ptr<Planes> planes;
  if (!planes) planes.reset(new Planes);  // default-initialised: every byte is written before it is read
  return *planes;
}

// The quality encoder works on whole planes of its own.
std::size_t encode_for_quality(const std::uint8_t* pixels, PixelLayout layout, std::uint8_t* out,
                               std::size_t capacity) {
  Planes& planes = thread_planes();
  const std::size_t step = bytes_per_pixel(layout.order);
  const std::size_t plane_bytes = plane_bytes_of(layout);
  const bool blue_first = layout.order == PixelOrder::bgr || layout.order == PixelOrder::bgra;
  for (int row = 0; row < kPictureHeight; ++row) {
    const std::uint8_t* const in = pixels + std::size_t(row) * layout.stride;
    for (int column = 0; column < kPictureWidth; ++column) {
      const std::size_t i = std::size_t(row) * kPictureWidth + std::size_t(column);
      for (int c = 0; c < kPlaneCount; ++c) {
        const int channel = blue_first ? 2 - c : c;
        plane_of(planes, c)[i] = layout.order == PixelOrder::planar
                                     ? in[std::size_t(channel) * plane_bytes + std::size_t(column)]
                                     : in[std::size_t(column) * step + std::size_t(channel)];
      }
    }
  }
  SymbolList model;
  BitWriter writer = bit_writer(out, capacity);
  encode_image_for_quality(planes, model, writer);
  return writer.position;
}

// The reader does arithmetic on the input pointer, so an empty stream gets a
// real one. No stream needs more than kMaxStreamBytes; what follows is ignored
// anyway, and the reader's bit counts then stay far from overflowing.
BitReader reader_of(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kNoBytes[1] = {};
  return bit_reader(bytes.empty() ? kNoBytes : bytes.data(), std::min(bytes.size(), kMaxStreamBytes));
}

// Turns rows [first_row, first_row + kBandRows) to the caller's layout, from
// their Y and U rows where decode_picture rebuilt them and their V rows in
// `v`. The pixels overwrite those Y and U rows (an interleaved row holds its
// own in its first 1280 bytes), so they are read out first; the kernel then
// reads memory it does not write, which lets compilers vectorise the plain
// loops.
void convert_band(std::uint8_t* pixels, PixelLayout layout, int first_row, const std::uint8_t* v) {
  const std::size_t plane_bytes = plane_bytes_of(layout);
  const std::size_t u_offset = layout.order == PixelOrder::planar ? plane_bytes : std::size_t{kPictureWidth};
  alignas(64) std::uint8_t y[kPictureWidth], u[kPictureWidth];
  const auto inverse_row = kernels::row_kernels().inverse_row;
  for (int k = 0; k < kBandRows; ++k) {
    std::uint8_t* const row = pixels + std::size_t(first_row + k) * layout.stride;
    std::memcpy(y, row, kPictureWidth);
    std::memcpy(u, row + u_offset, kPictureWidth);
    inverse_row(y, u, v + k * kPictureWidth, layout.order, plane_bytes, row);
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

std::size_t encode_picture(const std::uint8_t* pixels, PixelLayout layout, Encoder encoder, std::uint8_t* out,
                           std::size_t capacity) {
  if (encoder == Encoder::quality) return encode_for_quality(pixels, layout, out, capacity);
  return encode_standard(pixels, layout, out, capacity);
}

// Y and U are rebuilt in the caller's memory: for an interleaved layout in the
// first 640 and the next 640 bytes of each row (every row holds at least
// 1920), for planar in the red and green planes. V is rebuilt a band at a time
// in a buffer of its own, and each band goes to the caller's layout as soon as
// its V rows exist.
Status decode_picture(std::span<const std::uint8_t> stream, std::uint8_t* pixels, PixelLayout layout) {
  SymbolList model;
  BitReader reader = reader_of(stream);
  alignas(64) std::uint8_t packed[kPackedBandBytes];
  alignas(64) std::uint8_t v_with_row_above[kBandWithRowAboveBytes];
  std::uint8_t* const v_band = v_with_row_above + kPictureWidth;
  const std::size_t stride = layout.stride;
  std::uint8_t* const in_place[2] = {
      pixels, pixels + (layout.order == PixelOrder::planar ? plane_bytes_of(layout) : std::size_t{kPictureWidth})};
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kPictureHeight; row += kBandRows) {
      if (Status status = read_symbols(row, model, reader, packed); status != Status::ok) return status;
      if (p < 2) {
        std::uint8_t* const band = in_place[p] + std::size_t(row) * stride;
        rebuild_rows(band, band - (row > 0 ? stride : 0), stride, row, packed);
        continue;
      }
      rebuild_rows(v_band, v_with_row_above, kPictureWidth, row, packed);
      convert_band(pixels, layout, row, v_band);
      std::memcpy(v_with_row_above, v_band + (kBandRows - 1) * kPictureWidth, kPictureWidth);
    }
  }
  return read_past_end(reader) ? Status::stream_ends_early : Status::ok;
}

}  // namespace rankpic
