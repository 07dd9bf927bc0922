// The colour transform on 16 pixels a step: interleaved pixels are taken apart
// into a register of 16 bytes a channel and put together again at the end,
// and the arithmetic runs in 16-bit lanes.
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_SSE2

#include <emmintrin.h>

#include "codec/kernels/channels.h"
#include "codec/kernels/kernels.h"
#include "codec/picture_size.h"

namespace rankpic::kernels::sse2 {

namespace {

__m128i load(const std::uint8_t* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }
void store(std::uint8_t* bytes, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), v); }

// 8 samples, 16 bits each: a + 2b + c over 4, for Y; 2a - b - c over 4
// truncated toward zero, plus 128, for U (a = B) and V (a = R).
__m128i luma(__m128i r, __m128i g, __m128i b) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(r, b), _mm_add_epi16(g, g)), 2);
}
__m128i chroma(__m128i a, __m128i b, __m128i c) {
  const __m128i x = _mm_sub_epi16(_mm_add_epi16(a, a), _mm_add_epi16(b, c));
  const __m128i toward_zero = _mm_and_si128(_mm_srai_epi16(x, 15), _mm_set1_epi16(3));
  return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(x, toward_zero), 2), _mm_set1_epi16(128));
}
template <int kPlane>
__m128i component(__m128i r, __m128i g, __m128i b) {
  if constexpr (kPlane == 0) return luma(r, g, b);
  if constexpr (kPlane == 1) return chroma(b, r, g);
  return chroma(r, g, b);
}

// Three bytes a pixel: 48 bytes, 16 pixels, to their first, second and third
// bytes, 16 each, and back. SSE2 has no byte shuffle, but four rounds of
// byte interleaves of register halves separate three channels: each round
// interleaves the low half of one register with the high half of another, and
// after four the bytes of each channel lie together. The rounds the other way
// take even and odd bytes with a mask, a shift and a pack.
struct Three {
  __m128i first, second, third;
};
Three deinterleave_round(Three t) {
  return {_mm_unpacklo_epi8(t.first, _mm_unpackhi_epi64(t.second, t.second)),
          _mm_unpacklo_epi8(_mm_unpackhi_epi64(t.first, t.first), t.third),
          _mm_unpacklo_epi8(t.second, _mm_unpackhi_epi64(t.third, t.third))};
}
Three deinterleave_three(const std::uint8_t* bytes) {
  Three t{load(bytes), load(bytes + 16), load(bytes + 32)};
  for (int round = 0; round < 4; ++round) t = deinterleave_round(t);
  return t;
}
Three interleave_round(Three t) {
  const __m128i even = _mm_set1_epi16(0x00FF);
  return {_mm_packus_epi16(_mm_and_si128(t.first, even), _mm_and_si128(t.second, even)),
          _mm_packus_epi16(_mm_and_si128(t.third, even), _mm_srli_epi16(t.first, 8)),
          _mm_packus_epi16(_mm_srli_epi16(t.second, 8), _mm_srli_epi16(t.third, 8))};
}
void store_interleaved_three(std::uint8_t* bytes, Three t) {
  for (int round = 0; round < 4; ++round) t = interleave_round(t);
  store(bytes, t.first);
  store(bytes + 16, t.second);
  store(bytes + 32, t.third);
}

// Four bytes a pixel: 64 bytes, 16 pixels, to their first three bytes, 16
// each: each pixel's bytes masked and shifted out of its 32-bit lane and
// packed twice.
Three deinterleave_four(const std::uint8_t* bytes) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  __m128i channel[3][4];
  for (int k = 0; k < 4; ++k) {
    const __m128i pixels = load(bytes + 16 * k);
    for (int c = 0; c < 3; ++c) channel[c][k] = _mm_and_si128(_mm_srli_epi32(pixels, 8 * c), byte);
  }
  Three t;
  __m128i* out[3] = {&t.first, &t.second, &t.third};
  for (int c = 0; c < 3; ++c) {
    *out[c] =
        _mm_packus_epi16(_mm_packs_epi32(channel[c][0], channel[c][1]), _mm_packs_epi32(channel[c][2], channel[c][3]));
  }
  return t;
}
void store_interleaved_four(std::uint8_t* bytes, Three t) {
  const __m128i opaque = _mm_set1_epi8(char(0xFF));
  const __m128i first_second_lo = _mm_unpacklo_epi8(t.first, t.second);
  const __m128i first_second_hi = _mm_unpackhi_epi8(t.first, t.second);
  const __m128i third_alpha_lo = _mm_unpacklo_epi8(t.third, opaque);
  const __m128i third_alpha_hi = _mm_unpackhi_epi8(t.third, opaque);
  store(bytes, _mm_unpacklo_epi16(first_second_lo, third_alpha_lo));
  store(bytes + 16, _mm_unpackhi_epi16(first_second_lo, third_alpha_lo));
  store(bytes + 32, _mm_unpacklo_epi16(first_second_hi, third_alpha_hi));
  store(bytes + 48, _mm_unpackhi_epi16(first_second_hi, third_alpha_hi));
}

// One plane of 16 pixels from their red, green and blue bytes.
template <int kPlane>
__m128i forward16(__m128i r, __m128i g, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo =
      component<kPlane>(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
  const __m128i hi =
      component<kPlane>(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
  return _mm_packus_epi16(lo, hi);
}

// A row of one plane from pixels `kStep` bytes apart (1: planar), blue first
// or not; every choice made once a row, none a step.
template <int kPlane, std::size_t kStep, bool kBlueFirst>
void forward_pixels(const std::uint8_t* pixels, std::size_t plane_bytes, std::uint8_t* out) {
  for (std::size_t i = 0; i < kPictureWidth; i += 16) {
    Three t;
    if constexpr (kStep == 1) {
      t = {load(pixels + i), load(pixels + plane_bytes + i), load(pixels + 2 * plane_bytes + i)};
    } else if constexpr (kStep == 3) {
      t = deinterleave_three(pixels + 3 * i);
    } else {
      t = deinterleave_four(pixels + 4 * i);
    }
    const __m128i r = kBlueFirst ? t.third : t.first, b = kBlueFirst ? t.first : t.third;
    store(out + i, forward16<kPlane>(r, t.second, b));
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
// divided by 3 as (x * 21846) >> 16, and the final pack clamps to 0..255.
struct Rgb16 {
  __m128i r, g, b;
};
Rgb16 inverse8(__m128i y, __m128i u, __m128i v) {
  const __m128i third = _mm_set1_epi16(21846), offset = _mm_set1_epi16(256);
  const __m128i y3 = _mm_add_epi16(_mm_add_epi16(y, y), y);
  const __m128i red = _mm_add_epi16(_mm_add_epi16(y3, u), _mm_add_epi16(_mm_slli_epi16(v, 2), v));
  const __m128i blue = _mm_add_epi16(_mm_add_epi16(y3, v), _mm_add_epi16(_mm_slli_epi16(u, 2), u));
  return {_mm_sub_epi16(_mm_mulhi_epu16(red, third), offset),
          _mm_add_epi16(_mm_sub_epi16(y, _mm_add_epi16(u, v)), offset),
          _mm_sub_epi16(_mm_mulhi_epu16(blue, third), offset)};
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
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t i = 0; i < kPictureWidth; i += 16) {
    const __m128i y8 = load(y + i), u8 = load(u + i), v8 = load(v + i);
    const Rgb16 lo = inverse8(_mm_unpacklo_epi8(y8, zero), _mm_unpacklo_epi8(u8, zero), _mm_unpacklo_epi8(v8, zero));
    const Rgb16 hi = inverse8(_mm_unpackhi_epi8(y8, zero), _mm_unpackhi_epi8(u8, zero), _mm_unpackhi_epi8(v8, zero));
    const __m128i r = _mm_packus_epi16(lo.r, hi.r), g = _mm_packus_epi16(lo.g, hi.g), b = _mm_packus_epi16(lo.b, hi.b);
    if (c.step == 1) {
      store(pixels + c.r + i, r);
      store(pixels + c.g + i, g);
      store(pixels + c.b + i, b);
    } else if (c.step == 3) {
      store_interleaved_three(pixels + 3 * i, {blue_first ? b : r, g, blue_first ? r : b});
    } else {
      store_interleaved_four(pixels + 4 * i, {blue_first ? b : r, g, blue_first ? r : b});
    }
  }
}

}  // namespace rankpic::kernels::sse2

#endif
