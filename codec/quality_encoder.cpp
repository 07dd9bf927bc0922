#include "codec/quality_encoder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codec/plane_encoder.h"
#include "codec/vector_clones.h"

namespace rankpic {

namespace {

// Errors are kept four times over, E = 4 x reconstruction - 4 x exact value,
// so that the exact (unrounded) Y, U and V of a pixel are whole numbers:
//   4Y = R + 2G + B,  4U = 2B - R - G + 512,  4V = 2R - G - B + 512.
// Through the inverse transform, 16 x 9 x the squared RGB error of a pixel is
//   27 Ey^2 + 35 Eu^2 + 35 Ev^2 + 18 Ey Eu + 18 Ey Ev + 38 Eu Ev.
// Planes are coded in the order Y, U, V, so when a plane is coded the errors
// of the planes before it are known and it can lean against them (its ideal
// error is -(the linear weights) / (2 x its square weight)); the planes after
// it are taken as exact.
struct PlaneWeights {
  int square;          // weight of E^2
  int with_y, with_u;  // weights of E Ey and E Eu
};
constexpr std::array<PlaneWeights, kPlaneCount> kPlaneWeights = {{{27, 0, 0}, {35, 18, 0}, {35, 18, 38}}};

// What one bit of stream is worth, in the units above: about two squared RGB
// levels. The distortion between the two grid values either side of an ideal
// value nearly always outweighs a bit or two; this settles near ties for the
// cheaper symbol.
constexpr long kLambda = 300;

// Every residual is a multiple of 8, so every sample of a plane is congruent
// modulo 8 to the plane's first sample: the first sample picks the grid of
// values the whole plane can take. This picks the grid offset that lies
// closest to the plane's ideal values overall.
int best_grid_offset(const std::int16_t* ideal4) {
  // Ideal values, 4x, modulo one grid step (32). Four histograms in turn, so
  // that runs of equal values do not wait on one counter's last increment.
  std::array<std::array<int, 32>, 4> partial{};
  for (int i = 0; i < kPlaneSize; ++i) ++partial[std::size_t(i & 3)][std::size_t(ideal4[i] & 31)];
  std::array<long, 32> histogram{};
  for (const auto& counts : partial) {
    for (std::size_t h = 0; h < 32; ++h) histogram[h] += counts[h];
  }
  int best = 0;
  long best_distortion = LONG_MAX;
  for (int offset = 0; offset < 8; ++offset) {
    long distortion = 0;
    for (int h = 0; h < 32; ++h) {
      const int d = std::abs(h - 4 * offset);
      const int nearest = std::min(d, 32 - d);
      distortion += histogram[std::size_t(h)] * nearest * nearest;
    }
    if (distortion < best_distortion) {
      best_distortion = distortion;
      best = offset;
    }
  }
  return best;
}

int bits_for(const SymbolList& model, int symbol) {
  const std::int32_t rank = list_rank(model, symbol);
  if (rank == kUnlisted) [[unlikely]]
    return kRankCodes[std::size_t(model.length)].length + kLiteralBits;
  return kRankCodes[std::size_t(rank)].length;
}

struct Route {
  int symbol;
  int bits;
};

// The symbol that rebuilds `value`, through whichever neighbour costs fewer bits
// (the upper one on a tie); row 0 has only the left one.
template <bool kHasUpper>
Route cheaper_route(const SymbolList& model, int value, int left, int upper) {
  const int via_left = (value - left) & kResidualMask;
  const int left_bits = bits_for(model, via_left);
  if constexpr (kHasUpper) {
    const int via_upper = ((value - upper) & kResidualMask) | kUpperFlag;
    const int upper_bits = bits_for(model, via_upper);
    if (upper_bits <= left_bits) return {via_upper, upper_bits};
  }
  return {via_left, left_bits};
}

// Codes samples [begin, end) of a plane on the grid `offset`: each is rebuilt as
// the grid value just below or just above its ideal, whichever costs less.
template <bool kHasUpper>
void code_samples(std::uint8_t* s, int begin, int end, const std::int16_t* ideal4, int offset, long square,
                  SymbolList& shared_model, BitWriter& shared_stream) {
  // Local copies whose addresses never escape, and the last rebuilt sample in
  // a register: the sample stores are byte stores, which could alias anything
  // reachable, so the model and the bit buffer would otherwise go back to
  // memory after every sample.
  SymbolList model = shared_model;
  BitWriter stream = shared_stream;
  int left = s[begin - 1];
  for (int i = begin; i < end; ++i) {
    const int ideal = ideal4[i];
    const int nearest = std::clamp(ideal, 0, 1020) >> 2;
    const int below = nearest - ((nearest - offset) & 7);
    const long error_below = 4 * below - ideal;  // -31..0; the value above errs by 32 more
    const int upper = kHasUpper ? s[i - kPictureWidth] : 0;
    // Both values weighed every time: which one wins is close to a coin toss,
    // so a branch that skipped one would mispredict half the time.
    const Route low = cheaper_route<kHasUpper>(model, below, left, upper);
    const Route high = cheaper_route<kHasUpper>(model, below + 8, left, upper);
    long low_cost = square * error_below * error_below + kLambda * low.bits;
    long high_cost = square * (error_below + 32) * (error_below + 32) + kLambda * high.bits;
    if (below < 0) low_cost = LONG_MAX;
    if (below + 8 > 255) high_cost = LONG_MAX;
    // Selected by a mask rather than a conditional, which the compiler would
    // turn into just such a branch.
    const int high_mask = -int(high_cost < low_cost);
    const int value = below + (8 & high_mask);
    const int symbol = low.symbol ^ ((low.symbol ^ high.symbol) & high_mask);
    left = value;
    s[i] = static_cast<std::uint8_t>(value);
    encode_symbol(model, stream, symbol);
  }
  shared_model = model;
  shared_stream = stream;
}

void encode_plane_by_cost(std::uint8_t* s, const std::int16_t* ideal4, int square, SymbolList& model,
                          BitWriter& stream) {
  const int offset = best_grid_offset(ideal4);
  const int nearest = std::clamp((ideal4[0] + 2) >> 2, 0, 255);
  int first = nearest - ((nearest - offset) & 7);
  if (first < 0 || (first + 8 <= 255 && 4 * first + 16 < ideal4[0])) first += 8;
  s[0] = static_cast<std::uint8_t>(first);
  put_bits(stream, s[0], 8);
  code_samples<false>(s, 1, kPictureWidth, ideal4, offset, square, model, stream);
  code_samples<true>(s, kPictureWidth, kPlaneSize, ideal4, offset, square, model, stream);
}

// Where each sample of plane P would best lie (4x): its exact value, moved to
// lean against the errors the earlier planes have already made.
template <int P>
[[gnu::always_inline]] inline void ideal_values(const std::int16_t* __restrict target4, const Planes& buffer,
                                                std::int16_t* __restrict ideal4) {
  constexpr PlaneWeights w = kPlaneWeights[P];
  const auto count = std::size_t(kPlaneSize);
  const std::uint8_t* y = plane_of(buffer, 0);
  const std::uint8_t* u = plane_of(buffer, 1);
  for (std::size_t i = 0; i < count; ++i) {
    int linear = 0;
    if constexpr (P > 0) linear += w.with_y * (4 * y[i] - target4[i]);
    if constexpr (P > 1) linear += w.with_u * (4 * u[i] - target4[count + i]);
    ideal4[i] = std::int16_t(target4[P * count + i] - linear / (2 * w.square));
  }
}

// One function per plane: compilers build function clones of plain functions only.
RANKPIC_VECTOR_CLONES void ideal_y(const std::int16_t* target4, const Planes& buffer, std::int16_t* ideal4) {
  ideal_values<0>(target4, buffer, ideal4);
}
RANKPIC_VECTOR_CLONES void ideal_u(const std::int16_t* target4, const Planes& buffer, std::int16_t* ideal4) {
  ideal_values<1>(target4, buffer, ideal4);
}
RANKPIC_VECTOR_CLONES void ideal_v(const std::int16_t* target4, const Planes& buffer, std::int16_t* ideal4) {
  ideal_values<2>(target4, buffer, ideal4);
}

// The exact Y, U and V of every pixel, 4x (see above), plane after plane.
RANKPIC_VECTOR_CLONES void exact_values(const Planes& buffer, std::int16_t* __restrict target4) {
  const auto count = std::size_t(kPlaneSize);
  const std::uint8_t* __restrict r = plane_of(buffer, 0);
  const std::uint8_t* __restrict g = plane_of(buffer, 1);
  const std::uint8_t* __restrict b = plane_of(buffer, 2);
  for (std::size_t i = 0; i < count; ++i) {
    target4[i] = std::int16_t(r[i] + 2 * g[i] + b[i]);
    target4[count + i] = std::int16_t(2 * b[i] - r[i] - g[i] + 512);
    target4[2 * count + i] = std::int16_t(2 * r[i] - g[i] - b[i] + 512);
  }
}

}  // namespace

void encode_image_for_quality(Planes& buffer, SymbolList& model, BitWriter& stream) {
  const auto count = std::size_t(kPlaneSize);
  auto target4 = std::make_unique<std::int16_t[]>(kPlaneCount * count);
  auto ideal4 = std::make_unique<std::int16_t[]>(count);
  exact_values(buffer, target4.get());
  ideal_y(target4.get(), buffer, ideal4.get());
  encode_plane_by_cost(plane_of(buffer, 0), ideal4.get(), kPlaneWeights[0].square, model, stream);
  ideal_u(target4.get(), buffer, ideal4.get());
  encode_plane_by_cost(plane_of(buffer, 1), ideal4.get(), kPlaneWeights[1].square, model, stream);
  ideal_v(target4.get(), buffer, ideal4.get());
  encode_plane_by_cost(plane_of(buffer, 2), ideal4.get(), kPlaneWeights[2].square, model, stream);
  flush_bits(stream);
}

}  // namespace rankpic
