// The quality encoder's stages on their own: the grid offsets, the choice of
// each pixel's Y, U and V, and the choice of neighbour; every build of their
// kernels against the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/kernels/quantize_rule.h"
#include "codec/plane_encoder.h"
#include "codec/quality_grid.h"
#include "codec/quality_quantizer.h"
#include "codec/quality_routes.h"
#include "kernel_builds.h"
#include "picture_files/difference.h"
#include "plane_samples.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

using test_support::rgb_to_yuv;
using test_support::yuv_to_rgb;

using test_support::QualityBuild;
using test_support::Quantizer;
using test_support::Rgb;

std::string offsets_text(const GridOffsets& offsets) {
  return std::to_string(offsets[0]) + std::to_string(offsets[1]) + std::to_string(offsets[2]);
}

// Colours that reach the ends of every range: each channel from a set of
// values near 0, 128 and 255 in every combination, then noise.
std::unique_ptr<Planes> edge_colours() {
  static constexpr int kLevels[] = {0,   1,   2,   3,   4,   5,   7,   8,   9,   60,  126, 127,
                                    128, 129, 130, 200, 246, 247, 248, 250, 252, 253, 254, 255};
  constexpr int kCount = int(std::size(kLevels));
  return test_support::picture_of([](int x, int y) {
    const int i = y * kPictureWidth + x;
    if (i < kCount * kCount * kCount)
      return Rgb{kLevels[i % kCount], kLevels[i / kCount % kCount], kLevels[i / kCount / kCount]};
    std::uint32_t h = std::uint32_t(i) * 2654435761u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return Rgb{int(h & 255), int((h >> 8) & 255), int((h >> 16) & 255)};
  });
}

const GridOffsets kOffsetSets[] = {{0, 0, 0}, {7, 7, 7}, {3, 5, 1}, {6, 1, 2}, {1, 4, 7}};

// ---------------------------------------------------------------------------
// Grid offsets.

TEST(QualityGrid, NearestOffsetToAHistogram) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, long>> counts;  // (value x 4 modulo 32, count)
    int offset;
  };
  const Case cases[] = {
      {"all on a grid value", {{20, 9}}, 5},
      {"a quarter above grid 3", {{13, 9}}, 3},
      {"midway between 0 and 1: the lower", {{2, 9}}, 0},
      {"just below 0 wraps to 0", {{31, 9}}, 0},
      {"midway between 7 and 0: the lower", {{30, 9}}, 0},
      {"a large crowd outweighs a small one", {{8, 9}, {16, 1}}, 2},
      {"two crowds either side meet between them", {{4, 5}, {12, 5}}, 2},
  };
  for (const Case& c : cases) {
    std::array<long, 32> histogram{};
    for (const auto& [value, count] : c.counts) histogram[std::size_t(value)] += count;
    EXPECT_EQ(nearest_grid_offset(histogram), c.offset) << c.name;
  }
}

// Pictures whose Y, U and V all lie on one grid each: the offsets must be those
// grids', and the quantizer must then rebuild every pixel exactly.
TEST(QualityGrid, PutsEachGridOnValuesThatAllShareIt) {
  struct Case {
    const char* name;
    std::function<Rgb(int, int)> pixel;
    GridOffsets offsets;
  };
  const Case cases[] = {
      {"black",
       [](int, int) {
         return Rgb{0, 0, 0};
       },
       {0, 0, 0}},
      {"white",
       [](int, int) {
         return Rgb{255, 255, 255};
       },
       {7, 0, 0}},
      // Y 113, U 79, V 190.
      {"flat (200, 100, 52)",
       [](int, int) {
         return Rgb{200, 100, 52};
       },
       {1, 7, 6}},
      {"greys 5 modulo 8",
       [](int x, int y) {
         const int g = 5 + 8 * ((x * 7 + y * 3) % 32);
         return Rgb{g, g, g};
       },
       {5, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto picture = test_support::picture_of(c.pixel);
    const GridOffsets offsets = choose_grid_offsets(*picture);
    EXPECT_EQ(offsets_text(offsets), offsets_text(c.offsets)) << c.name;
    auto rebuilt = std::make_unique<Planes>(*picture);
    quantize_rows(*rebuilt, offsets, 0, kPictureHeight);
    yuv_to_rgb(*rebuilt);
    EXPECT_TRUE(*rebuilt == *picture) << c.name << ": not rebuilt exactly";
  }
}

// Every build's wanted values against the plain one's, for every plane and
// every pair of offsets they depend on (V's on those of Y and U): on the rows
// of edge colours, where the grids' clamps bite and the errors are largest,
// and on rows of noise after them.
TEST(QualityGrid, EveryBuildOfTheWantedValuesIsThePlainOne) {
  const auto picture = edge_colours();
  constexpr int kRows = 40;
  for (const QualityBuild& build : test_support::quality_builds()) {
    if (build.wanted_row == kernels::plain::wanted_row) continue;
    for (int plane = 0; plane < kPlaneCount; ++plane) {
      for (int y_offset = 0; y_offset < 8; ++y_offset) {
        for (int u_offset = 0; u_offset < 8; ++u_offset) {
          const GridOffsets offsets{y_offset, u_offset, 0};
          for (int row = 0; row < kRows; ++row) {
            const std::size_t first = std::size_t(row) * kPictureWidth;
            const std::uint8_t* const rgb[3] = {plane_of(*picture, 0) + first, plane_of(*picture, 1) + first,
                                                plane_of(*picture, 2) + first};
            std::array<std::int16_t, kPictureWidth> want, got;
            kernels::plain::wanted_row(rgb[0], rgb[1], rgb[2], offsets, plane, want.data());
            build.wanted_row(rgb[0], rgb[1], rgb[2], offsets, plane, got.data());
            ASSERT_EQ(got, want) << build.name << ", plane " << plane << ", offsets " << offsets_text(offsets)
                                 << ", row " << row;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Each pixel's Y, U and V.

// The rule for each number of values a plane, in the order of
// test_support::kQuantizerReaches, whose builds each QualityBuild holds.
struct ReachCase {
  const char* name;
  int luma_values, chroma_values;
  YuvSample (*pixel)(int r, int g, int b, const GridOffsets& offsets);
};
constexpr ReachCase kReaches[] = {
    {"1 triple", 1, 1, kernels::quantizer::quantize_one_pixel<1, 1>},
    {"8 triples", 2, 2, kernels::quantizer::quantize_one_pixel<2, 2>},
    {"18 triples", 2, 3, kernels::quantizer::quantize_one_pixel<2, 3>},
    {"27 triples", 3, 3, kernels::quantizer::quantize_one_pixel<3, 3>},
};
static_assert([] {
  if (std::size(kReaches) != test_support::kQuantizerReaches.size()) return false;
  for (std::size_t i = 0; i < std::size(kReaches); ++i) {
    if (kReaches[i].luma_values != test_support::kQuantizerReaches[i].luma_values ||
        kReaches[i].chroma_values != test_support::kQuantizerReaches[i].chroma_values)
      return false;
  }
  return true;
}());

// A build's quantizer over a whole picture in two calls, so that a build that
// runs past its pixels shows.
void quantize_in_two_calls(Quantizer quantize, Planes& picture, const GridOffsets& offsets) {
  constexpr std::size_t kSplit = 8 * kPictureWidth;
  quantize(plane_of(picture, 0), plane_of(picture, 1), plane_of(picture, 2), kSplit, offsets);
  quantize(plane_of(picture, 0) + kSplit, plane_of(picture, 1) + kSplit, plane_of(picture, 2) + kSplit,
           kPlaneSize - kSplit, offsets);
}

// The rule for one pixel over every pixel of an RGB picture, in place.
void rule_applied(Planes& picture, const GridOffsets& offsets, const ReachCase& reach) {
  for (int i = 0; i < kPlaneSize; ++i) {
    const YuvSample yuv =
        reach.pixel(plane_of(picture, 0)[i], plane_of(picture, 1)[i], plane_of(picture, 2)[i], offsets);
    plane_of(picture, 0)[i] = yuv.y;
    plane_of(picture, 1)[i] = yuv.u;
    plane_of(picture, 2)[i] = yuv.v;
  }
}

// The grid values a plane's sample is chosen from, worked out by scanning the
// grid: with two, the one at or below value4 / 4 within 8 and the one above it
// within 8; with one, the nearest (the lower on a tie); with three, the nearest
// and its neighbours.
// Values outside 0..255 give way to the nearest one inside.
// At most three a plane: the first count are the candidates.
std::array<int, 3> grid_candidates(int value4, int offset, int count) {
  if (count == 2) {
    int below = -1, above = -1;
    for (int g = offset; g <= 255; g += 8) {
      if (4 * g <= value4 && value4 < 4 * g + 32) below = g;
      if (value4 < 4 * g && 4 * g <= value4 + 32) above = g;
    }
    return {below < 0 ? above : below, above < 0 ? below : above, 0};
  }
  int nearest = offset;
  for (int g = offset; g <= 255; g += 8) {
    if (std::abs(4 * g - value4) < std::abs(4 * nearest - value4)) nearest = g;
  }
  if (count == 1) return {nearest, 0, 0};
  return {nearest, nearest - 8 < 0 ? nearest : nearest - 8, nearest + 8 > 255 ? nearest : nearest + 8};
}

// Independently of the rule's arithmetic: every triple of those values is put
// through the codec's own inverse transform, and the rule's triple must be one
// of them with the least squared RGB error.
TEST(QualityQuantizer, PicksTheTripleNearestThePixelThroughTheInverseTransform) {
  const auto picture = edge_colours();
  auto squared_error = [&](const Planes& rgb, int i) {
    int sum = 0;
    for (int p = 0; p < kPlaneCount; ++p) {
      const int e = plane_of(rgb, p)[i] - plane_of(*picture, p)[i];
      sum += e * e;
    }
    return sum;
  };
  for (const ReachCase& reach : kReaches) {
    for (const GridOffsets& offsets : kOffsetSets) {
      auto chosen = std::make_unique<Planes>(*picture);
      rule_applied(*chosen, offsets, reach);
      auto chosen_rgb = std::make_unique<Planes>(*chosen);
      yuv_to_rgb(*chosen_rgb);

      const int counts[kPlaneCount] = {reach.luma_values, reach.chroma_values, reach.chroma_values};
      std::array<std::vector<std::array<int, 3>>, kPlaneCount> candidates;
      for (auto& plane : candidates) plane.reserve(kPlaneSize);
      for (int i = 0; i < kPlaneSize; ++i) {
        const ExactYuv4 exact =
            exact_yuv4(plane_of(*picture, 0)[i], plane_of(*picture, 1)[i], plane_of(*picture, 2)[i]);
        const int value4[kPlaneCount] = {exact.y, exact.u, exact.v};
        for (int p = 0; p < kPlaneCount; ++p) {
          candidates[std::size_t(p)].push_back(grid_candidates(value4[p], offsets[std::size_t(p)], counts[p]));
        }
      }
      std::vector<int> least(kPlaneSize, 1 << 30);
      std::vector<bool> chosen_is_candidate(kPlaneSize, false);
      for (int triple = 0; triple < counts[0] * counts[1] * counts[2]; ++triple) {
        const int index[kPlaneCount] = {triple % counts[0], triple / counts[0] % counts[1],
                                        triple / counts[0] / counts[1]};
        auto candidate = test_support::blank_picture();
        for (int i = 0; i < kPlaneSize; ++i) {
          bool same = true;
          for (int p = 0; p < kPlaneCount; ++p) {
            const int value = candidates[std::size_t(p)][std::size_t(i)][std::size_t(index[p])];
            plane_of(*candidate, p)[i] = std::uint8_t(value);
            same = same && plane_of(*chosen, p)[i] == value;
          }
          if (same) chosen_is_candidate[std::size_t(i)] = true;
        }
        yuv_to_rgb(*candidate);
        for (int i = 0; i < kPlaneSize; ++i) {
          least[std::size_t(i)] = std::min(least[std::size_t(i)], squared_error(*candidate, i));
        }
      }
      int wrong = 0;
      for (int i = 0; i < kPlaneSize && wrong < 5; ++i) {
        if (chosen_is_candidate[std::size_t(i)] && squared_error(*chosen_rgb, i) == least[std::size_t(i)]) continue;
        ++wrong;
        ADD_FAILURE() << reach.name << ", offsets " << offsets_text(offsets) << ", pixel " << i << " "
                      << test_support::pixel_at(*picture, i % kPictureWidth, i / kPictureWidth) << ": chose ("
                      << int(plane_of(*chosen, 0)[i]) << ", " << int(plane_of(*chosen, 1)[i]) << ", "
                      << int(plane_of(*chosen, 2)[i]) << "), error " << squared_error(*chosen_rgb, i) << ", least "
                      << least[std::size_t(i)];
      }
    }
  }
}

// Each triple weighed more can only lower the error: twenty-seven against
// eight on a photograph.
TEST(QualityQuantizer, WeighingMoreTriplesNeverRaisesTheError) {
  const auto picture = test_support::photograph("coffee");
  const GridOffsets offsets = choose_grid_offsets(*picture);
  auto fewer = std::make_unique<Planes>(*picture), more = std::make_unique<Planes>(*picture);
  const QualityBuild build = test_support::chosen_quality_build();
  constexpr std::size_t kEight = 1, kTwentySeven = 3;
  static_assert(kReaches[kEight].luma_values == 2 && kReaches[kTwentySeven].luma_values == 3);
  quantize_in_two_calls(build.quantize_at[kEight], *fewer, offsets);
  quantize_in_two_calls(build.quantize_at[kTwentySeven], *more, offsets);
  yuv_to_rgb(*fewer);
  yuv_to_rgb(*more);
  EXPECT_GT(difference_of(*more, *picture).psnr(), difference_of(*fewer, *picture).psnr());
}

TEST(QualityQuantizer, ATieGoesToTheFirstTripleInOrder) {
  struct Case {
    const char* name;
    Rgb pixel;
    GridOffsets offsets;
    YuvSample chosen;
  };
  const Case cases[] = {
      // Y 4: Y 0 and Y 8 both err by 4 in every channel, and so, through the
      // clamping, do triples with other U and V. Y 0 comes first: with two
      // values as the one below, with three as the nearest (the lower on a
      // tie); U and V 128 come first as the values at or below, or nearest.
      {"grey 4, Y midway", {4, 4, 4}, {0, 0, 0}, {0, 128, 128}},
      // Y 12 on the grid of 2: 10 is nearer than 18.
      {"grey 12 on grid 2", {12, 12, 12}, {2, 0, 0}, {10, 128, 128}},
      // On the grid of 0, 8 and 16 are equally near, and 8 comes first.
      {"grey 12 on grid 0, Y midway", {12, 12, 12}, {0, 0, 0}, {8, 128, 128}},
  };
  for (const ReachCase& reach : kReaches) {
    for (const Case& c : cases) {
      EXPECT_EQ(reach.pixel(c.pixel.r, c.pixel.g, c.pixel.b, c.offsets), c.chosen) << reach.name << ", " << c.name;
    }
  }
}

// Every build, the plain one too, against the rule one pixel at a time.
TEST(QualityQuantizer, EveryBuildFollowsTheRuleForOnePixel) {
  struct Case {
    std::string name;
    std::unique_ptr<Planes> picture;
    std::vector<GridOffsets> offsets;
  };
  const std::vector<GridOffsets> all_sets(std::begin(kOffsetSets), std::end(kOffsetSets));
  std::vector<Case> cases;
  cases.push_back({"edge colours", edge_colours(), all_sets});
  // Noise away from the ends of the range, where the builds leave the clamps out.
  cases.push_back({"mid-range noise", test_support::picture_of([](int x, int y) {
                     const std::uint32_t h = std::uint32_t(y * kPictureWidth + x) * 2246822519u;
                     return Rgb{40 + int(h >> 24) % 170, 40 + int(h >> 16 & 255) % 170, 40 + int(h >> 8 & 255) % 170};
                   }),
                   all_sets});
  for (const auto& synthetic : test_support::synthetic_pictures()) {
    cases.push_back({synthetic.name, test_support::picture_of(synthetic.pixel), {kOffsetSets[2]}});
  }
  for (const char* name : {"astronaut", "coffee"}) {
    auto picture = test_support::photograph(name);
    const GridOffsets chosen = choose_grid_offsets(*picture);
    cases.push_back({name, std::move(picture), {chosen, kOffsetSets[1]}});
  }
  for (std::size_t r = 0; r < std::size(kReaches); ++r) {
    const ReachCase& reach = kReaches[r];
    const bool encoders = reach.luma_values == kQualityLumaValues && reach.chroma_values == kQualityChromaValues;
    for (const Case& c : cases) {
      for (const GridOffsets& offsets : c.offsets) {
        auto want = std::make_unique<Planes>(*c.picture);
        rule_applied(*want, offsets, reach);
        for (const QualityBuild& build : test_support::quality_builds()) {
          auto got = std::make_unique<Planes>(*c.picture);
          quantize_in_two_calls(build.quantize_at[r], *got, offsets);
          EXPECT_TRUE(*got == *want) << reach.name << ", " << c.name << ", offsets " << offsets_text(offsets)
                                     << ", build " << build.name;
          if (!encoders) continue;
          // The build the encoder runs, as the kernel table holds it.
          got = std::make_unique<Planes>(*c.picture);
          quantize_in_two_calls(build.quantize_pixels, *got, offsets);
          EXPECT_TRUE(*got == *want) << c.name << ", offsets " << offsets_text(offsets) << ", " << build.name
                                     << "::quantize_pixels";
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The neighbour each sample goes through.

LeadingSymbols leaders(std::initializer_list<int> packed) {
  LeadingSymbols leading;
  leading.packed.fill(kNoSymbol);
  std::size_t k = 0;
  for (int symbol : packed) leading.packed[k++] = std::uint8_t(symbol);
  return leading;
}

TEST(QualityRoutes, TheLeftNeighbourOnlyWhereItsSymbolLeads) {
  // Row 0 all 16; row 1 alternates 24 and 8 from sample 640 on. In row 1 the
  // first sample has left 16 (the end of row 0) and upper 16: left symbol
  // packed 1 (+8), upper symbol packed 33 (upper flag, +8).
  std::vector<std::uint8_t> plane(kPlaneSize, 16);
  for (int i = 0; i < kPictureWidth; ++i) plane[std::size_t(kPictureWidth + i)] = i % 2 ? 8 : 24;
  constexpr int kLeft = 1, kUpper = 1 | kPackedUpperFlag;
  struct Case {
    const char* name;
    LeadingSymbols leading;
    int expected;
  };
  const Case cases[] = {
      {"the list is empty: upper", leaders({}), kUpper},
      {"neither leads: upper", leaders({0, 32, 2, 34}), kUpper},
      {"left leads, upper not among the leaders: left", leaders({5, kLeft}), kLeft},
      {"left ahead of upper: left", leaders({kLeft, kUpper}), kLeft},
      {"upper ahead of left: upper", leaders({kUpper, kLeft}), kUpper},
      {"left fourth, upper not among them: left", leaders({0, 32, 2, kLeft}), kLeft},
  };
  for (const Case& c : cases) {
    for (const QualityBuild& build : test_support::quality_builds()) {
      std::vector<std::uint8_t> packed(kPackedBandBytes);
      choose_routes(plane.data(), 0, c.leading, packed.data(), build.route_row);
      EXPECT_EQ(packed[0], 16) << "the first sample as it is";
      EXPECT_EQ(packed[1], 0) << "row 0: left, +0";
      EXPECT_EQ(packed[kPictureWidth], c.expected) << c.name << ", build " << build.name;
    }
  }
}

TEST(QualityRoutes, EveryKernelBuildGivesThePlainBytes) {
  const LeadingSymbols leading_sets[] = {
      leaders({}), leaders({32, 0, 33, 31}), leaders({0, 32, 63, 1}), leaders({33}), leaders({31, 63, 1, 32}),
  };
  for (const auto& [name, plane] : test_support::plane_samples()) {
    for (std::size_t set = 0; set < std::size(leading_sets); ++set) {
      std::vector<std::uint8_t> want(kPlaneSize + kPackedSlack);
      for (int row = 0; row < kPictureHeight; row += kBandRows) {
        choose_routes(plane.data(), row, leading_sets[set], want.data() + row * kPictureWidth,
                      kernels::plain::route_row);
      }
      for (const QualityBuild& build : test_support::quality_builds()) {
        std::vector<std::uint8_t> got(kPlaneSize + kPackedSlack);
        for (int row = 0; row < kPictureHeight; row += kBandRows) {
          choose_routes(plane.data(), row, leading_sets[set], got.data() + row * kPictureWidth, build.route_row);
        }
        EXPECT_EQ(got, want) << name << ", leaders " << set << ", build " << build.name;
      }
    }
  }
}

TEST(QualityRoutes, LeadersAreTheListsFirstRanks) {
  SymbolList model;
  EXPECT_EQ(leading_symbols(model).packed, leaders({}).packed);
  for (int symbol : {264, 8, 0}) list_add_symbol(model, symbol);
  EXPECT_EQ(leading_symbols(model).packed, leaders({33, 1, 0}).packed);
  for (int symbol : {16, 24}) list_add_symbol(model, symbol);
  EXPECT_EQ(leading_symbols(model).packed, leaders({33, 1, 0, 2}).packed);
}

}  // namespace
}  // namespace rankpic
