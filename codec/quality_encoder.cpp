#include "codec/quality_encoder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codec/plane_coder.h"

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
  std::array<long, 32> histogram{};  // ideal values, 4x, modulo one grid step (32)
  for (int i = 0; i < kPlaneSize; ++i) ++histogram[std::size_t(ideal4[i] & 31)];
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

int bits_for(const RankModel& model, int symbol) {
  if (model.counts[symbol] == 0) return rank_code_bits(model.known_symbols) + kLiteralBits;
  return rank_code_bits(model.rank_of[symbol]);
}

// Codes one plane, rebuilding each sample as whichever grid value either side
// of its ideal costs least, through whichever predictor codes it in fewer bits.
void encode_plane_by_cost(std::uint8_t* s, const std::int16_t* ideal4, int square, RankModel& model,
                          BitStream& stream) {
  const int offset = best_grid_offset(ideal4);
  // The grid values either side of an ideal value (4x).
  auto grid_below = [offset](int ideal) {
    const int value = std::clamp(ideal, 0, 1020) >> 2;
    return value - ((value - offset) & 7);
  };

  const int first_below = grid_below(ideal4[0]);
  const bool first_up = first_below < 0 || (first_below + 8 <= 255 && 4 * first_below + 16 < ideal4[0]);
  s[0] = static_cast<std::uint8_t>(first_up ? first_below + 8 : first_below);
  put_bits(stream, s[0], 8);

  for (int i = 1; i < kPlaneSize; ++i) {
    const int below = grid_below(ideal4[i]);
    long best_cost = LONG_MAX;
    int best_symbol = 0, best_value = 0;
    for (int value = below; value <= below + 8; value += 8) {
      if (value < 0 || value > 255) continue;
      const long error = 4 * value - ideal4[i];
      const long distortion = square * error * error;
      const int left = (value - s[i - 1]) & kResidualMask;
      int symbol = left;
      if (i >= kImageWidth) {
        const int upper = ((value - s[i - kImageWidth]) & kResidualMask) | kUpperFlag;
        if (bits_for(model, upper) <= bits_for(model, left)) symbol = upper;
      }
      const long cost = distortion + kLambda * bits_for(model, symbol);
      if (cost < best_cost) {
        best_cost = cost;
        best_symbol = symbol;
        best_value = value;
      }
    }
    s[i] = static_cast<std::uint8_t>(best_value);
    encode_symbol(model, stream, best_symbol);
  }
}

}  // namespace

void encode_image_for_quality(ImageBuffer& buffer, RankModel& model, BitStream& stream) {
  const auto count = std::size_t(kPlaneSize);
  auto target4 = std::make_unique<std::int16_t[]>(kPlaneCount * count);
  auto ideal4 = std::make_unique<std::int16_t[]>(count);
  const std::uint8_t* r = plane_of(buffer, 0);
  const std::uint8_t* g = plane_of(buffer, 1);
  const std::uint8_t* b = plane_of(buffer, 2);
  for (std::size_t i = 0; i < count; ++i) {
    target4[i] = std::int16_t(r[i] + 2 * g[i] + b[i]);
    target4[count + i] = std::int16_t(2 * b[i] - r[i] - g[i] + 512);
    target4[2 * count + i] = std::int16_t(2 * r[i] - g[i] - b[i] + 512);
  }
  for (int p = 0; p < kPlaneCount; ++p) {
    const PlaneWeights& w = kPlaneWeights[std::size_t(p)];
    const std::int16_t* target = target4.get() + std::size_t(p) * count;
    const std::uint8_t* y = plane_of(buffer, 0);
    const std::uint8_t* u = plane_of(buffer, 1);
    for (std::size_t i = 0; i < count; ++i) {
      const int linear =
          (p > 0 ? w.with_y * (4 * y[i] - target4[i]) : 0) + (p > 1 ? w.with_u * (4 * u[i] - target4[count + i]) : 0);
      ideal4[i] = std::int16_t(target[i] - linear / (2 * w.square));
    }
    encode_plane_by_cost(plane_of(buffer, p), ideal4.get(), w.square, model, stream);
  }
  flush_bits(stream);
}

}  // namespace rankpic
