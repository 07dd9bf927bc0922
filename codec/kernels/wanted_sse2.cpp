// wanted_row with SSE2, 16 pixels a step in two halves of 8 in 16-bit lanes;
// the divisions by 70 as the high half of a product (kernels/wanted.h).
#include "codec/kernels/instruction_set.h"

#if RANKPIC_KERNELS_SSE2

#include <emmintrin.h>

#include "codec/kernels/kernels.h"
#include "codec/kernels/wanted.h"
#include "codec/picture_size.h"

namespace rankpic::kernels::sse2 {

namespace {

// As the plain build's nearest_on_grid, in 8 lanes.
inline __m128i nearest_on_grid(__m128i value4, __m128i offset) {
  const __m128i eight = _mm_set1_epi16(8), zero = _mm_setzero_si128();
  // A logical shift is fine here because the clamp leaves every lane in 0..1020; floor ends up in
  // 0..255.
  const __m128i floor = _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(value4, zero), _mm_set1_epi16(1020)), 2);
  // This is the largest value at or below floor that is congruent to offset modulo 8. With floor
  // 25 and offset 3, 25 - (22 & 7) = 19.
  const __m128i below = _mm_sub_epi16(floor, _mm_and_si128(_mm_sub_epi16(floor, offset), _mm_set1_epi16(7)));
  // The comparison is in quarters: above wins only past 16, half a grid step, so a tie keeps
  // below. For value4 100, 4 * 19 - 100 = -24 picks 27.
  const __m128i above_is_nearer = _mm_cmplt_epi16(_mm_sub_epi16(_mm_slli_epi16(below, 2), value4), _mm_set1_epi16(-16));
  // Compare masks are all ones where true, so ANDing them with eight moves by 8 only in those
  // lanes, without a branch.
  __m128i nearest = _mm_add_epi16(below, _mm_and_si128(above_is_nearer, eight));
  nearest = _mm_add_epi16(nearest, _mm_and_si128(_mm_cmplt_epi16(nearest, zero), eight));
  return _mm_sub_epi16(nearest, _mm_and_si128(_mm_cmpgt_epi16(nearest, _mm_set1_epi16(255)), eight));
}

inline __m128i divided(__m128i x) {
  // _mm_mulhi_epi16 keeps the high 16 bits of each signed 32-bit product, so 16 places come off
  // the remaining shift.
  const __m128i product = _mm_mulhi_epi16(x, _mm_set1_epi16(wanted::kReciprocal));
  // x >> 15 is -1 in negative lanes, so subtracting it raises the shifted floor by one there;
  // negative quotients then round toward zero as the plain build's integer division does.
  return _mm_sub_epi16(_mm_srai_epi16(product, wanted::kReciprocalShift - 16), _mm_srai_epi16(x, 15));
}

// Plane P of 8 pixels whose R, G, B are in 16-bit lanes.
template <int P>
inline __m128i wanted8(__m128i r, __m128i g, __m128i b, const __m128i offset[3]) {
  const __m128i c512 = _mm_set1_epi16(512);
  const __m128i y4 = _mm_add_epi16(_mm_add_epi16(r, _mm_add_epi16(g, g)), b);
  if constexpr (P == 0) return y4;
  // This is four times U plus 512: 2b - r - g + 512, which runs 2..1022 for byte inputs.
  const __m128i u4 = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(b, b), c512), _mm_add_epi16(r, g));
  const __m128i y_error = _mm_sub_epi16(_mm_slli_epi16(nearest_on_grid(y4, offset[0]), 2), y4);
  const __m128i y_weighed = _mm_mullo_epi16(y_error, _mm_set1_epi16(wanted::kYWeight));
  const __m128i u = _mm_sub_epi16(u4, divided(y_weighed));
  if constexpr (P == 1) return u;
  const __m128i v4 = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(r, r), c512), _mm_add_epi16(g, b));
  // The grid point is chosen for the moved u, but the error is taken against the exact u4,
  // matching the plain build.
  const __m128i u_error = _mm_sub_epi16(_mm_slli_epi16(nearest_on_grid(u, offset[1]), 2), u4);
  const __m128i u_weighed = _mm_mullo_epi16(u_error, _mm_set1_epi16(wanted::kUWeight));
  // Both weighted errors are summed before a single division, as in the plain build, rather than
  // divided apart.
  return _mm_sub_epi16(v4, divided(_mm_add_epi16(y_weighed, u_weighed)));
}

template <int P>
void wanted_values(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const GridOffsets& offsets,
                   std::int16_t* wanted) {
  const __m128i offset[3] = {_mm_set1_epi16(short(offsets[0])), _mm_set1_epi16(short(offsets[1])),
                             _mm_set1_epi16(short(offsets[2]))};
  const __m128i zero = _mm_setzero_si128();
  static_assert(kPictureWidth % 16 == 0);
  // The 640 columns take 40 steps, and the static_assert leaves no tail.
  for (int i = 0; i < kPictureWidth; i += 16) {
    const __m128i r8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i g8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
    const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // Unpacking against zero widens each byte to a 16-bit lane: the low 8 bytes here, the high 8
    // below.
    const __m128i low =
        wanted8<P>(_mm_unpacklo_epi8(r8, zero), _mm_unpacklo_epi8(g8, zero), _mm_unpacklo_epi8(b8, zero), offset);
    const __m128i high =
        wanted8<P>(_mm_unpackhi_epi8(r8, zero), _mm_unpackhi_epi8(g8, zero), _mm_unpackhi_epi8(b8, zero), offset);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wanted + i), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wanted + i + 8), high);
  }
}

}  // namespace

void wanted_row(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const GridOffsets& offsets,
                int plane, std::int16_t* wanted) {
  if (plane == 0) wanted_values<0>(r, g, b, offsets, wanted);
  if (plane == 1) wanted_values<1>(r, g, b, offsets, wanted);
  if (plane == 2) wanted_values<2>(r, g, b, offsets, wanted);
}

}  // namespace rankpic::kernels::sse2

#endif
