// The colour transform with NEON, 16 pixels a step: vld3 and vld4 take
// interleaved pixels apart into a register a channel as they load, and vst3
// and vst4 put them together as they store; the arithmetic runs in 16-bit
// lanes, and the narrowing back to bytes saturates, which is the clamp.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_NEON

#include <arm_neon.h>

#include "codec/kernels/channels.h"
#include "codec/kernels/kernels.h"
#include "codec/picture_size.h"

namespace rankpic::kernels::neon {

namespace {

// 8 samples in 16-bit lanes: (a + 2b + c) / 4 for Y; (2a - b - c) / 4
// truncated toward zero, plus 128, for U (a = B) and V (a = R).
uint8x8_t luma(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
  return vshrn_n_u16(vaddq_u16(vaddl_u8(r, b), vshll_n_u8(g, 1)), 2);
}
uint8x8_t chroma(uint8x8_t a, uint8x8_t b, uint8x8_t c) {
  const int16x8_t x = vreinterpretq_s16_u16(vsubq_u16(vshll_n_u8(a, 1), vaddl_u8(b, c)));
  const int16x8_t toward_zero = vandq_s16(vshrq_n_s16(x, 15), vdupq_n_s16(3));
  return vqmovun_s16(vaddq_s16(vshrq_n_s16(vaddq_s16(x, toward_zero), 2), vdupq_n_s16(128)));
}
template <int kPlane>
uint8x8_t component(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
  if constexpr (kPlane == 0) return luma(r, g, b);
  if constexpr (kPlane == 1) return chroma(b, r, g);
  return chroma(r, g, b);
}

// One plane of 16 pixels from their red, green and blue bytes.
template <int kPlane>
uint8x16_t forward16(uint8x16_t r, uint8x16_t g, uint8x16_t b) {
  return vcombine_u8(component<kPlane>(vget_low_u8(r), vget_low_u8(g), vget_low_u8(b)),
                     component<kPlane>(vget_high_u8(r), vget_high_u8(g), vget_high_u8(b)));
}

// A row of one plane from pixels `kStep` bytes apart (1: planar), blue first
// or not; every choice made once a row, none a step.
template <int kPlane, std::size_t kStep, bool kBlueFirst>
void forward_pixels(const std::uint8_t* pixels, std::size_t plane_bytes, std::uint8_t* out) {
  for (std::size_t i = 0; i < kPictureWidth; i += 16) {
    uint8x16_t first, second, third;
    if constexpr (kStep == 1) {
      first = vld1q_u8(pixels + i);
      second = vld1q_u8(pixels + plane_bytes + i);
      third = vld1q_u8(pixels + 2 * plane_bytes + i);
    } else if constexpr (kStep == 3) {
      const uint8x16x3_t t = vld3q_u8(pixels + 3 * i);
      first = t.val[0], second = t.val[1], third = t.val[2];
    } else {
      const uint8x16x4_t t = vld4q_u8(pixels + 4 * i);
      first = t.val[0], second = t.val[1], third = t.val[2];
    }
    const uint8x16_t r = kBlueFirst ? third : first, b = kBlueFirst ? first : third;
    vst1q_u8(out + i, forward16<kPlane>(r, second, b));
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

// The inverse of 8 samples in 16-bit lanes. The dividends (at most 2295) are
// divided by 3 as (x * 21846) >> 16, which the doubling multiply-high gives
// from half the factor; the saturating narrow clamps to 0..255.
struct Rgb8 {
  uint8x8_t r, g, b;
};
Rgb8 inverse8(uint8x8_t y, uint8x8_t u, uint8x8_t v) {
  const int16x8_t offset = vdupq_n_s16(256);
  const uint16x8_t y3 = vmull_u8(y, vdup_n_u8(3));
  const int16x8_t red = vreinterpretq_s16_u16(vaddq_u16(vaddw_u8(y3, u), vmull_u8(v, vdup_n_u8(5))));
  const int16x8_t blue = vreinterpretq_s16_u16(vaddq_u16(vaddw_u8(y3, v), vmull_u8(u, vdup_n_u8(5))));
  const int16x8_t green = vreinterpretq_s16_u16(vsubq_u16(vmovl_u8(y), vaddl_u8(u, v)));
  return {vqmovun_s16(vsubq_s16(vqdmulhq_n_s16(red, 21846 / 2), offset)), vqmovun_s16(vaddq_s16(green, offset)),
          vqmovun_s16(vsubq_s16(vqdmulhq_n_s16(blue, 21846 / 2), offset))};
}

}  // namespace

void forward_row(const std::uint8_t* pixels, PixelOrder order, std::size_t plane_bytes, int plane, std::uint8_t* out) {
  if (plane == 0) return forward_plane<0>(pixels, order, plane_bytes, out);
  if (plane == 1) return forward_plane<1>(pixels, order, plane_bytes, out);
  forward_plane<2>(pixels, order, plane_bytes, out);
}

void inverse_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PixelOrder order,
                 std::size_t plane_bytes, std::uint8_t* pixels) {
  const kernels::Channels c = channels_of(order, plane_bytes);
  const bool blue_first = c.b == 0;
  for (std::size_t i = 0; i < kPictureWidth; i += 16) {
    const uint8x16_t y16 = vld1q_u8(y + i), u16 = vld1q_u8(u + i), v16 = vld1q_u8(v + i);
    const Rgb8 lo = inverse8(vget_low_u8(y16), vget_low_u8(u16), vget_low_u8(v16));
    const Rgb8 hi = inverse8(vget_high_u8(y16), vget_high_u8(u16), vget_high_u8(v16));
    const uint8x16_t r = vcombine_u8(lo.r, hi.r), g = vcombine_u8(lo.g, hi.g), b = vcombine_u8(lo.b, hi.b);
    const uint8x16_t first = blue_first ? b : r, third = blue_first ? r : b;
    if (c.step == 1) {
      vst1q_u8(pixels + c.r + i, r);
      vst1q_u8(pixels + c.g + i, g);
      vst1q_u8(pixels + c.b + i, b);
    } else if (c.step == 3) {
      vst3q_u8(pixels + 3 * i, (uint8x16x3_t{{first, g, third}}));
    } else {
      vst4q_u8(pixels + 4 * i, (uint8x16x4_t{{first, g, third, vdupq_n_u8(255)}}));
    }
  }
}

}  // namespace rankpic::kernels::neon

#endif
