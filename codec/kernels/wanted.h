// What the builds of wanted_row share: the weights by which each plane makes
// up for the errors of the planes before it, and the division by 70 the
// vector builds make with a multiplication.
//
// With errors four times over (E = 4 x rebuilt value - 4 x exact value), 16 x 9
// times the squared RGB error of a pixel through the inverse transform is
//   27 Ey^2 + 35 Eu^2 + 35 Ev^2 + 18 Ey Eu + 18 Ey Ev + 38 Eu Ev,
// so given Ey the best Eu is -18 Ey / 70, and given both the best Ev is
// -(18 Ey + 38 Eu) / 70, each quotient truncated toward zero.
#pragma once

namespace rankpic::kernels::wanted {

inline constexpr int kYWeight = 18;
inline constexpr int kUWeight = 38;
inline constexpr int kDivisor = 70;

// x / 70 truncated toward zero, for every 16-bit x: (x * 3745) >> 18, one more
// where x is negative. In a vector, the high half of a 16-bit product shifted
// by 2, less the sign.
inline constexpr int kReciprocal = 3745;
inline constexpr int kReciprocalShift = 18;
constexpr int divided(int x) { return ((x * kReciprocal) >> kReciprocalShift) + int(x < 0); }
constexpr bool division_is_exact() {
  for (int x = -32768; x <= 32767; ++x) {
    if (divided(x) != x / kDivisor) return false;
  }
  return true;
}
static_assert(division_is_exact());

}  // namespace rankpic::kernels::wanted
