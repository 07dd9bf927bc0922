// The colour transform on 16 pixels a step, in 16-bit lanes. Interleaved
// pixels are spread to one 32-bit lane each (three bytes a pixel: 12 bytes to
// 16 with whole-register and 64-bit shifts, SSE2 having no byte shuffle) and
// gathered back the same way.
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
__m128i component(int plane, __m128i r, __m128i g, __m128i b) {
  if (plane == 0) return luma(r, g, b);
  return plane == 1 ? chroma(b, r, g) : chroma(r, g, b);
}

// Four registers of pixels, one a 32-bit lane, to the three channels of the 16
// pixels, 8 to a register in 16-bit lanes (lower pixels in `lo`).
struct Channels16 {
  __m128i r_lo, r_hi, g_lo, g_hi, b_lo, b_hi;
};
Channels16 split(const __m128i pixel[4], bool blue_first) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  __m128i first[4], second[4], third[4];
  for (int k = 0; k < 4; ++k) {
    first[k] = _mm_and_si128(pixel[k], byte);
    second[k] = _mm_and_si128(_mm_srli_epi32(pixel[k], 8), byte);
    third[k] = _mm_and_si128(_mm_srli_epi32(pixel[k], 16), byte);
  }
  Channels16 c;
  const __m128i first_lo = _mm_packs_epi32(first[0], first[1]), first_hi = _mm_packs_epi32(first[2], first[3]);
  const __m128i third_lo = _mm_packs_epi32(third[0], third[1]), third_hi = _mm_packs_epi32(third[2], third[3]);
  c.g_lo = _mm_packs_epi32(second[0], second[1]);
  c.g_hi = _mm_packs_epi32(second[2], second[3]);
  c.r_lo = blue_first ? third_lo : first_lo;
  c.r_hi = blue_first ? third_hi : first_hi;
  c.b_lo = blue_first ? first_lo : third_lo;
  c.b_hi = blue_first ? first_hi : third_hi;
  return c;
}

// 12 bytes, four pixels of three, to one 32-bit lane each (the fourth byte
// left over from the neighbour).
__m128i spread_three(__m128i twelve) {
  const __m128i low6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  const __m128i halves = _mm_or_si128(_mm_and_si128(twelve, low6), _mm_slli_si128(_mm_andnot_si128(low6, twelve), 2));
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  return _mm_or_si128(_mm_and_si128(halves, low32), _mm_andnot_si128(low32, _mm_slli_epi64(halves, 8)));
}

// And back: four 32-bit pixels to 12 bytes, zeros above.
__m128i gather_three(__m128i pixels) {
  const __m128i low24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i next24 =
      _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF, static_cast<int>(0xFF000000));
  const __m128i halves = _mm_or_si128(_mm_and_si128(pixels, low24), _mm_and_si128(_mm_srli_epi64(pixels, 8), next24));
  const __m128i low6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  return _mm_or_si128(_mm_and_si128(halves, low6), _mm_srli_si128(_mm_andnot_si128(low6, halves), 2));
}

void load_pixels(const std::uint8_t* pixels, std::size_t step, __m128i out[4]) {
  if (step == 4) {
    for (int k = 0; k < 4; ++k) out[k] = load(pixels + 16 * k);
    return;
  }
  const __m128i a = load(pixels), b = load(pixels + 16), c = load(pixels + 32);
  out[0] = spread_three(a);
  out[1] = spread_three(_mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4)));
  out[2] = spread_three(_mm_or_si128(_mm_srli_si128(b, 8), _mm_slli_si128(c, 8)));
  out[3] = spread_three(_mm_srli_si128(c, 4));
}

void store_pixels(std::uint8_t* pixels, std::size_t step, const __m128i in[4]) {
  if (step == 4) {
    for (int k = 0; k < 4; ++k) store(pixels + 16 * k, in[k]);
    return;
  }
  const __m128i p0 = gather_three(in[0]), p1 = gather_three(in[1]), p2 = gather_three(in[2]), p3 = gather_three(in[3]);
  store(pixels, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
  store(pixels + 16, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
  store(pixels + 32, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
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
  const kernels::Channels c = channels_of(order, plane_bytes);
  const __m128i zero = _mm_setzero_si128();
  static_assert(kImageWidth % 16 == 0);
  for (int i = 0; i < kImageWidth; i += 16) {
    __m128i lo, hi;
    if (c.step == 1) {
      const __m128i r = load(pixels + c.r + i), g = load(pixels + c.g + i), b = load(pixels + c.b + i);
      lo = component(plane, _mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
      hi = component(plane, _mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
    } else {
      __m128i pixel[4];
      load_pixels(pixels + c.step * std::size_t(i), c.step, pixel);
      const Channels16 s = split(pixel, c.b == 0);
      lo = component(plane, s.r_lo, s.g_lo, s.b_lo);
      hi = component(plane, s.r_hi, s.g_hi, s.b_hi);
    }
    store(out + i, _mm_packus_epi16(lo, hi));
  }
}

void inverse_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PixelOrder order,
                 std::size_t plane_bytes, std::uint8_t* pixels) {
  const kernels::Channels c = channels_of(order, plane_bytes);
  const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(char(0xFF));
  for (int i = 0; i < kImageWidth; i += 16) {
    const __m128i y8 = load(y + i), u8 = load(u + i), v8 = load(v + i);
    const Rgb16 lo = inverse8(_mm_unpacklo_epi8(y8, zero), _mm_unpacklo_epi8(u8, zero), _mm_unpacklo_epi8(v8, zero));
    const Rgb16 hi = inverse8(_mm_unpackhi_epi8(y8, zero), _mm_unpackhi_epi8(u8, zero), _mm_unpackhi_epi8(v8, zero));
    const __m128i r = _mm_packus_epi16(lo.r, hi.r), g = _mm_packus_epi16(lo.g, hi.g), b = _mm_packus_epi16(lo.b, hi.b);
    if (c.step == 1) {
      store(pixels + c.r + i, r);
      store(pixels + c.g + i, g);
      store(pixels + c.b + i, b);
      continue;
    }
    const __m128i first = c.b == 0 ? b : r, third = c.b == 0 ? r : b;
    const __m128i first_second_lo = _mm_unpacklo_epi8(first, g), first_second_hi = _mm_unpackhi_epi8(first, g);
    const __m128i third_alpha_lo = _mm_unpacklo_epi8(third, opaque), third_alpha_hi = _mm_unpackhi_epi8(third, opaque);
    const __m128i pixel[4] = {
        _mm_unpacklo_epi16(first_second_lo, third_alpha_lo), _mm_unpackhi_epi16(first_second_lo, third_alpha_lo),
        _mm_unpacklo_epi16(first_second_hi, third_alpha_hi), _mm_unpackhi_epi16(first_second_hi, third_alpha_hi)};
    store_pixels(pixels + c.step * std::size_t(i), c.step, pixel);
  }
}

}  // namespace rankpic::kernels::sse2

#endif
