// The colour transform with WebAssembly's 128-bit SIMD, 16 pixels a step.
// Interleaved pixels are taken apart, and put together again, with byte
// swizzles: each channel's bytes are picked from the three or four registers
// of a step, an index past 15 giving 0, and the picks ORed together. The
// arithmetic runs in 16-bit lanes, as in colour_sse2.cpp. (Left to the
// compiler, the plain loops took 1.9 ms for the three planes of a picture.)
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_WASM

#include <wasm_simd128.h>

#include <array>

#include "codec/kernels/kernels.h"
#include "codec/picture_size.h"

namespace rankpic::kernels::wasm {

namespace {

// The swizzle indices that take byte `channel` of every pixel of `step` bytes
// out of register `part` of a step (16 pixels), into lanes 0..15; 0xFF where
// the pixel's byte lies in another register.
constexpr std::array<std::uint8_t, 16> gather_indices(int step, int channel, int part) {
  std::array<std::uint8_t, 16> indices{};
  for (int pixel = 0; pixel < 16; ++pixel) {
    const int at = pixel * step + channel - 16 * part;
    indices[std::size_t(pixel)] = at >= 0 && at < 16 ? std::uint8_t(at) : 0xFF;
  }
  return indices;
}

// And back: the indices that place lane p of a channel register at byte
// `channel` of pixel p in register `part`.
constexpr std::array<std::uint8_t, 16> scatter_indices(int step, int channel, int part) {
  std::array<std::uint8_t, 16> indices{};
  indices.fill(0xFF);
  for (int pixel = 0; pixel < 16; ++pixel) {
    const int at = pixel * step + channel - 16 * part;
    if (at >= 0 && at < 16) indices[std::size_t(at)] = std::uint8_t(pixel);
  }
  return indices;
}

v128_t indices_of(const std::array<std::uint8_t, 16>& bytes) { return wasm_v128_load(bytes.data()); }

template <int kStep>
struct Tables {
  static constexpr auto gather = [] {
    std::array<std::array<std::array<std::uint8_t, 16>, kStep>, 3> all{};
    for (int c = 0; c < 3; ++c) {
      for (int part = 0; part < kStep; ++part) all[std::size_t(c)][std::size_t(part)] = gather_indices(kStep, c, part);
    }
    return all;
  }();
  static constexpr auto scatter = [] {
    std::array<std::array<std::array<std::uint8_t, 16>, kStep>, 3> all{};
    for (int c = 0; c < 3; ++c) {
      for (int part = 0; part < kStep; ++part) all[std::size_t(c)][std::size_t(part)] = scatter_indices(kStep, c, part);
    }
    return all;
  }();
};

struct Three {
  v128_t first, second, third;
};

template <int kStep>
Three take_apart(const std::uint8_t* bytes) {
  v128_t part[kStep];
  for (int k = 0; k < kStep; ++k) part[k] = wasm_v128_load(bytes + 16 * k);
  v128_t channel[3];
  for (int c = 0; c < 3; ++c) {
    channel[c] = wasm_i8x16_swizzle(part[0], indices_of(Tables<kStep>::gather[std::size_t(c)][0]));
    for (int k = 1; k < kStep; ++k) {
      channel[c] = wasm_v128_or(
          channel[c], wasm_i8x16_swizzle(part[k], indices_of(Tables<kStep>::gather[std::size_t(c)][std::size_t(k)])));
    }
  }
  return {channel[0], channel[1], channel[2]};
}

template <int kStep>
void put_together(std::uint8_t* bytes, Three t) {
  const v128_t channel[3] = {t.first, t.second, t.third};
  for (int k = 0; k < kStep; ++k) {
    v128_t part = kStep == 4 ? wasm_i32x4_splat(std::int32_t(0xFF000000u)) : wasm_i8x16_splat(0);  // the fourth byte
    for (int c = 0; c < 3; ++c) {
      part = wasm_v128_or(
          part, wasm_i8x16_swizzle(channel[c], indices_of(Tables<kStep>::scatter[std::size_t(c)][std::size_t(k)])));
    }
    wasm_v128_store(bytes + 16 * k, part);
  }
}

// 8 samples in 16-bit lanes: (R + 2G + B) / 4, or 2A - B - C over 4 truncated
// toward zero, plus 128.
v128_t luma(v128_t r, v128_t g, v128_t b) {
  return wasm_u16x8_shr(wasm_i16x8_add(wasm_i16x8_add(r, b), wasm_i16x8_shl(g, 1)), 2);
}
v128_t chroma(v128_t a, v128_t b, v128_t c) {
  const v128_t x = wasm_i16x8_sub(wasm_i16x8_shl(a, 1), wasm_i16x8_add(b, c));
  const v128_t toward_zero = wasm_v128_and(wasm_i16x8_shr(x, 15), wasm_i16x8_splat(3));
  return wasm_i16x8_add(wasm_i16x8_shr(wasm_i16x8_add(x, toward_zero), 2), wasm_i16x8_splat(128));
}
template <int kPlane>
v128_t component(v128_t r, v128_t g, v128_t b) {
  if constexpr (kPlane == 0) return luma(r, g, b);
  if constexpr (kPlane == 1) return chroma(b, r, g);
  return chroma(r, g, b);
}
template <int kPlane>
v128_t forward16(v128_t r, v128_t g, v128_t b) {
  const v128_t lo =
      component<kPlane>(wasm_u16x8_extend_low_u8x16(r), wasm_u16x8_extend_low_u8x16(g), wasm_u16x8_extend_low_u8x16(b));
  const v128_t hi = component<kPlane>(wasm_u16x8_extend_high_u8x16(r), wasm_u16x8_extend_high_u8x16(g),
                                      wasm_u16x8_extend_high_u8x16(b));
  return wasm_u8x16_narrow_i16x8(lo, hi);
}

template <int kPlane, int kStep, bool kBlueFirst>
void forward_pixels(const std::uint8_t* pixels, std::size_t plane_bytes, std::uint8_t* out) {
  for (std::size_t i = 0; i < kPictureWidth; i += 16) {
    Three t;
    if constexpr (kStep == 1) {
      t = {wasm_v128_load(pixels + i), wasm_v128_load(pixels + plane_bytes + i),
           wasm_v128_load(pixels + 2 * plane_bytes + i)};
    } else {
      t = take_apart<kStep>(pixels + kStep * i);
    }
    const v128_t r = kBlueFirst ? t.third : t.first, b = kBlueFirst ? t.first : t.third;
    wasm_v128_store(out + i, forward16<kPlane>(r, t.second, b));
  }
}

template <int kPlane>
void forward_plane(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, std::uint8_t* out) {
  switch (order) {
    case PixelOrder::rgb:
      return forward_pixels<kPlane, 3, false>(pixels, plane_bytes, out);
    case PixelOrder::bgr:
      return forward_pixels<kPlane, 3, true>(pixels, plane_bytes, out);
    case PixelOrder::rgba:
      return forward_pixels<kPlane, 4, false>(pixels, plane_bytes, out);
    case PixelOrder::bgra:
      return forward_pixels<kPlane, 4, true>(pixels, plane_bytes, out);
    case PixelOrder::planar:
      return forward_pixels<kPlane, 1, false>(pixels, plane_bytes, out);
  }
}

// The inverse of 8 samples in 16-bit lanes; the dividends (at most 2295) are
// divided by 3 as (x * 21846) >> 16, and the narrowing clamps to 0..255.
struct Rgb16 {
  v128_t r, g, b;
};
Rgb16 inverse8(v128_t y, v128_t u, v128_t v) {
  const v128_t y3 = wasm_i16x8_add(wasm_i16x8_shl(y, 1), y);
  const v128_t red = wasm_i16x8_add(wasm_i16x8_add(y3, u), wasm_i16x8_add(wasm_i16x8_shl(v, 2), v));
  const v128_t blue = wasm_i16x8_add(wasm_i16x8_add(y3, v), wasm_i16x8_add(wasm_i16x8_shl(u, 2), u));
  const auto third = [](v128_t x) {
    // (x * 21846) >> 16 in 32-bit lanes, back to 16.
    const v128_t lo = wasm_u32x4_shr(wasm_u32x4_extmul_low_u16x8(x, wasm_i16x8_splat(21846)), 16);
    const v128_t hi = wasm_u32x4_shr(wasm_u32x4_extmul_high_u16x8(x, wasm_i16x8_splat(21846)), 16);
    return wasm_i16x8_narrow_i32x4(lo, hi);
  };
  const v128_t offset = wasm_i16x8_splat(256);
  return {wasm_i16x8_sub(third(red), offset), wasm_i16x8_add(wasm_i16x8_sub(y, wasm_i16x8_add(u, v)), offset),
          wasm_i16x8_sub(third(blue), offset)};
}

template <int kStep, bool kBlueFirst>
void inverse_pixels(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::size_t plane_bytes,
                    std::uint8_t* pixels) {
  for (std::size_t i = 0; i < kPictureWidth; i += 16) {
    const v128_t y8 = wasm_v128_load(y + i), u8 = wasm_v128_load(u + i), v8 = wasm_v128_load(v + i);
    const Rgb16 lo =
        inverse8(wasm_u16x8_extend_low_u8x16(y8), wasm_u16x8_extend_low_u8x16(u8), wasm_u16x8_extend_low_u8x16(v8));
    const Rgb16 hi =
        inverse8(wasm_u16x8_extend_high_u8x16(y8), wasm_u16x8_extend_high_u8x16(u8), wasm_u16x8_extend_high_u8x16(v8));
    const v128_t r = wasm_u8x16_narrow_i16x8(lo.r, hi.r), g = wasm_u8x16_narrow_i16x8(lo.g, hi.g),
                 b = wasm_u8x16_narrow_i16x8(lo.b, hi.b);
    if constexpr (kStep == 1) {
      wasm_v128_store(pixels + i, r);
      wasm_v128_store(pixels + plane_bytes + i, g);
      wasm_v128_store(pixels + 2 * plane_bytes + i, b);
    } else {
      put_together<kStep>(pixels + kStep * i, {kBlueFirst ? b : r, g, kBlueFirst ? r : b});
    }
  }
}

}  // namespace

void forward_row(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, int plane, std::uint8_t* out) {
  if (plane == 0) return forward_plane<0>(pixels, order, plane_bytes, out);
  if (plane == 1) return forward_plane<1>(pixels, order, plane_bytes, out);
  forward_plane<2>(pixels, order, plane_bytes, out);
}

void inverse_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PixelOrder order,
                 std::size_t plane_bytes, std::uint8_t* pixels) {
  switch (order) {
    case PixelOrder::rgb:
      return inverse_pixels<3, false>(y, u, v, plane_bytes, pixels);
    case PixelOrder::bgr:
      return inverse_pixels<3, true>(y, u, v, plane_bytes, pixels);
    case PixelOrder::rgba:
      return inverse_pixels<4, false>(y, u, v, plane_bytes, pixels);
    case PixelOrder::bgra:
      return inverse_pixels<4, true>(y, u, v, plane_bytes, pixels);
    case PixelOrder::planar:
      return inverse_pixels<1, false>(y, u, v, plane_bytes, pixels);
  }
}

}  // namespace rankpic::kernels::wasm

#endif
