// Times each stage of the standard encoder, of the quality encoder and of the
// decoder on its own, on the pictures named, for every build of the per-sample
// kernels compiled in:
//
//   rankpic_stages [--runs=N] PICTURE.ppm...
//
// Prints the median over N runs (default 200) of each stage's time per
// picture, and per sample in nanoseconds; for the serial stages also the sum
// of the medians of each band of rows, which a busy machine disturbs less. Each stage is a function of its own
// that is never inlined, so that `valgrind --tool=callgrind rankpic_stages
// --runs=1 ...` counts each stage's instructions apart.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/kernels/kernels.h"
#include "codec/picture_codec.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"
#include "codec/quality_encoder.h"
#include "codec/quality_grid.h"
#include "codec/quality_quantizer.h"
#include "codec/quality_routes.h"
#include "kernel_builds.h"
#include "picture_files/ppm.h"

namespace {

using namespace rankpic;

constexpr PixelLayout kRgb{PixelOrder::rgb, 3 * kPictureWidth};

// A build of the kernels the stages below take a row at a time.
struct Build {
  const char* name;
  decltype(&kernels::plain::find_row) find_row;
  decltype(&kernels::plain::rebuild_row) rebuild_row;
  decltype(&kernels::plain::forward_row) forward_row;
  decltype(&kernels::plain::inverse_row) inverse_row;
};
const Build kBuilds[] = {
    {"plain", kernels::plain::find_row, kernels::plain::rebuild_row, kernels::plain::forward_row,
     kernels::plain::inverse_row},
#if RANKPIC_KERNELS_SSE2
    {"SSE2", kernels::sse2::find_row, kernels::sse2::rebuild_row, kernels::sse2::forward_row,
     kernels::sse2::inverse_row},
#endif
#if RANKPIC_KERNELS_AVX2
    {"AVX2", kernels::avx2::find_row, kernels::avx2::rebuild_row, kernels::avx2::forward_row,
     kernels::avx2::inverse_row},
#endif
#if RANKPIC_KERNELS_WASM
    {"WebAssembly SIMD", kernels::wasm::find_row, kernels::wasm::rebuild_row, kernels::wasm::forward_row,
     kernels::wasm::inverse_row},
#endif
};

bool runs_on_this_processor(const Build& build) {
#if RANKPIC_KERNELS_AVX2
  if (build.find_row == kernels::avx2::find_row) return kernels::avx2::supported();
#endif
  (void)build;
  return true;
}

struct Work {
  std::vector<std::uint8_t> rgb;     // the picture, interleaved
  Planes yuv;                        // after the forward transform
  Planes rebuilt;                    // the encoder's reconstruction, Y, U, V
  std::vector<std::uint8_t> packed;  // every plane's literals
  std::vector<std::uint8_t> stream;  // the standard stream
  Planes scratch;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kMaxStreamBytes);
  // The quality encoder's: the picture as R, G, B planes, its grid offsets,
  // its quantized planes and the list's leaders as the encoder leaves them.
  Planes rgb_planes;
  GridOffsets offsets;
  Planes quantized;
  LeadingSymbols leading;
};

// The three planes of the picture from interleaved RGB, a row at a time.
__attribute__((noinline)) void stage_forward_transform(Work& w, const Build& build) {
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kPictureHeight; ++row) {
      build.forward_row(w.rgb.data() + 3 * kPictureWidth * row, PixelOrder::rgb, 0, p,
                        plane_of(w.scratch, p) + row * kPictureWidth);
    }
  }
}

__attribute__((noinline)) void stage_find_symbols(Work& w, const Build& build) {
  w.scratch = w.yuv;
  for (int p = 0; p < kPlaneCount; ++p) {
    std::uint8_t* const plane = plane_of(w.scratch, p);
    std::uint8_t* const packed = w.packed.data() + p * kPlaneSize;
    find_symbols(plane, 0, plane[0], packed);  // the first band, its first row sample by sample
    for (int row = kBandRows; row < kPictureHeight; ++row) {
      build.find_row(plane + row * kPictureWidth, plane + (row - 1) * kPictureWidth, plane[0],
                     packed + row * kPictureWidth);
    }
  }
}

// Times of each band job of one pass, for the per-band medians (see main).
std::vector<double>* g_band_times = nullptr;

struct BandClock {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  void lap(int job) {
    const auto now = std::chrono::steady_clock::now();
    if (g_band_times) g_band_times[job].push_back(std::chrono::duration<double, std::milli>(now - start).count());
    start = now;
  }
};

__attribute__((noinline)) void stage_write_symbols(Work& w) {
  SymbolList model;
  BitWriter writer = bit_writer(w.out.data(), w.out.size());
  BandClock clock;
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kPictureHeight; row += kBandRows) {
      write_symbols(w.packed.data() + p * kPlaneSize + row * kPictureWidth, row, model, writer);
      clock.lap(p * kPlaneBands + row / kBandRows);
    }
  }
  BitWriter last = writer;  // a copy: the loop's writer stays in registers
  flush_bits(last);
}

__attribute__((noinline)) void stage_read_symbols(Work& w) {
  SymbolList model;
  BitReader reader = bit_reader(w.stream.data(), w.stream.size());
  BandClock clock;
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kPictureHeight; row += kBandRows) {
      if (read_symbols(row, model, reader, w.packed.data() + p * kPlaneSize + row * kPictureWidth) != Status::ok) {
        std::abort();
      }
      clock.lap(p * kPlaneBands + row / kBandRows);
    }
  }
}

__attribute__((noinline)) void stage_rebuild_rows(Work& w, const Build& build) {
  for (int p = 0; p < kPlaneCount; ++p) {
    std::uint8_t* const plane = plane_of(w.scratch, p);
    const std::uint8_t* const packed = w.packed.data() + p * kPlaneSize;
    rebuild_rows(plane, nullptr, kPictureWidth, 0, packed);  // the first band, its first row sample by sample
    for (int row = kBandRows; row < kPictureHeight; ++row) {
      build.rebuild_row(plane + row * kPictureWidth, plane + (row - 1) * kPictureWidth, packed + row * kPictureWidth);
    }
  }
}

// The rebuilt planes to interleaved RGB, a row at a time.
__attribute__((noinline)) void stage_inverse_transform(Work& w, const Build& build) {
  for (int row = 0; row < kPictureHeight; ++row) {
    build.inverse_row(plane_of(w.rebuilt, 0) + row * kPictureWidth, plane_of(w.rebuilt, 1) + row * kPictureWidth,
                      plane_of(w.rebuilt, 2) + row * kPictureWidth, PixelOrder::rgb, 0,
                      w.out.data() + 3 * kPictureWidth * row);
  }
}

// The quality encoder's wanted values, for the grid offsets: the sampled rows,
// three planes.
__attribute__((noinline)) void stage_quality_wanted(Work& w, const test_support::QualityBuild& build) {
  std::int16_t wanted[kPictureWidth];
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kPictureHeight; row += kGridSampleRows) {
      const std::size_t first = std::size_t(row) * kPictureWidth;
      build.wanted_row(plane_of(w.rgb_planes, 0) + first, plane_of(w.rgb_planes, 1) + first,
                       plane_of(w.rgb_planes, 2) + first, w.offsets, p, wanted);
    }
  }
}

__attribute__((noinline)) void stage_quality_quantizer(Work& w, const test_support::QualityBuild& build) {
  w.scratch = w.rgb_planes;
  build.quantize_pixels(plane_of(w.scratch, 0), plane_of(w.scratch, 1), plane_of(w.scratch, 2), kPlaneSize, w.offsets);
}

__attribute__((noinline)) void stage_quality_routes(Work& w, const test_support::QualityBuild& build) {
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kPictureHeight; row += kBandRows) {
      choose_routes(plane_of(w.quantized, p), row, w.leading, w.packed.data() + p * kPlaneSize + row * kPictureWidth,
                    build.route_row);
    }
  }
}

__attribute__((noinline)) void whole_quality_encoder(Work& w) {
  encode_picture(w.rgb.data(), kRgb, Encoder::quality, w.out.data(), w.out.size());
}

__attribute__((noinline)) void whole_encoder(Work& w) {
  encode_picture(w.rgb.data(), kRgb, Encoder::standard, w.out.data(), w.out.size());
}

__attribute__((noinline)) void whole_decoder(Work& w) {
  if (decode_picture(w.stream, w.out.data(), kRgb) != Status::ok) std::abort();
}

// A copy of the planes is part of a stage; it is timed on its own too.
__attribute__((noinline)) void picture_copy(Work& w) { w.scratch = w.yuv; }

double median_of(std::vector<double> times) {
  std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
  return times[times.size() / 2];
}

// A stage's time as the sum over its band jobs of each job's median: a pass
// over a picture takes milliseconds, long enough to be cut by other work on a
// shared machine, while a band takes some 15 µs and mostly runs whole.
double band_median_ms(int runs, const std::function<void()>& run) {
  std::vector<double> per_band[kPlaneCount * kPlaneBands];
  g_band_times = per_band;
  for (int r = 0; r < runs; ++r) run();
  g_band_times = nullptr;
  double sum = 0;
  for (const auto& times : per_band) sum += median_of(times);
  return sum;
}

double median_ms(int runs, const std::function<void()>& run) {
  std::vector<double> times;
  run();
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  std::vector<std::string> paths;
  for (int a = 1; a < argc; ++a) {
    if (std::strncmp(argv[a], "--runs=", 7) == 0) {
      runs = std::atoi(argv[a] + 7);
    } else {
      paths.push_back(argv[a]);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: rankpic_stages [--runs=N] PICTURE.ppm...\n");
    return 2;
  }
  struct Row {
    std::string name;
    std::vector<double> ms;
  };
  std::vector<Row> rows;
  auto add = [&](const std::string& name, double ms) {
    auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.name == name; });
    if (found == rows.end()) {
      rows.push_back({name, {}});
      found = rows.end() - 1;
    }
    found->ms.push_back(ms);
  };
  for (const std::string& path : paths) {
    auto w = std::make_unique<Work>();
    std::vector<std::uint8_t> ppm(kPpmFileBytes);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file || !read_ppm(file, PpmFileBytes(ppm)).empty()) {
      std::fprintf(stderr, "rankpic_stages: cannot read %s\n", path.c_str());
      return 1;
    }
    std::fclose(file);
    w->rgb.assign(ppm.begin() + kPpmHeaderBytes, ppm.end());
    w->stream.resize(kMaxStreamBytes);
    w->stream.resize(encode_picture(w->rgb.data(), kRgb, Encoder::standard, w->stream.data(), w->stream.size()));
    w->packed.resize(kPictureBytes + kPackedSlack);
    stage_forward_transform(*w, kBuilds[0]);
    w->yuv = w->scratch;
    stage_find_symbols(*w, kBuilds[0]);
    w->rebuilt = w->scratch;
    for (std::size_t i = 0; i < kPlaneSize; ++i) {
      for (int c = 0; c < kPlaneCount; ++c) plane_of(w->rgb_planes, c)[i] = w->rgb[3 * i + std::size_t(c)];
    }
    w->offsets = choose_grid_offsets(w->rgb_planes);
    w->quantized = w->rgb_planes;
    quantize_rows(w->quantized, w->offsets, 0, kPictureHeight);
    SymbolList model;
    BitWriter writer = bit_writer(w->out.data(), w->out.size());
    encode_quantized_planes(w->quantized, model, writer);
    w->leading = leading_symbols(model);

    Work& work = *w;
    for (const Build& build : kBuilds) {
      if (!runs_on_this_processor(build)) continue;
      add(std::string("encode: forward colour transform, ") + build.name,
          median_ms(runs, [&] { stage_forward_transform(work, build); }));
    }
    for (const Build& build : kBuilds) {
      if (!runs_on_this_processor(build)) continue;
      add(std::string("encode: find symbols, ") + build.name + " (with a copy of the planes)",
          median_ms(runs, [&] { stage_find_symbols(work, build); }));
    }
    add("encode: write symbols (serial)", median_ms(runs, [&] { stage_write_symbols(work); }));
    add("encode: write symbols (serial), sum of per-band medians",
        band_median_ms(runs, [&] { stage_write_symbols(work); }));
    add("encode: whole", median_ms(runs, [&] { whole_encoder(work); }));
    for (const auto& build : test_support::quality_builds()) {
      add(std::string("quality: wanted values for the grids, ") + build.name,
          median_ms(runs, [&] { stage_quality_wanted(work, build); }));
    }
    for (const auto& build : test_support::quality_builds()) {
      add(std::string("quality: quantizer, ") + build.name + " (with a copy of the planes)",
          median_ms(runs, [&] { stage_quality_quantizer(work, build); }));
    }
    for (const auto& build : test_support::quality_builds()) {
      add(std::string("quality: routes, ") + build.name, median_ms(runs, [&] { stage_quality_routes(work, build); }));
    }
    add("quality: whole", median_ms(runs, [&] { whole_quality_encoder(work); }));
    add("decode: read symbols (serial)", median_ms(runs, [&] { stage_read_symbols(work); }));
    add("decode: read symbols (serial), sum of per-band medians",
        band_median_ms(runs, [&] { stage_read_symbols(work); }));
    for (const Build& build : kBuilds) {
      if (!runs_on_this_processor(build)) continue;
      add(std::string("decode: rebuild rows, ") + build.name,
          median_ms(runs, [&] { stage_rebuild_rows(work, build); }));
    }
    for (const Build& build : kBuilds) {
      if (!runs_on_this_processor(build)) continue;
      add(std::string("decode: inverse colour transform, ") + build.name,
          median_ms(runs, [&] { stage_inverse_transform(work, build); }));
    }
    add("decode: whole", median_ms(runs, [&] { whole_decoder(work); }));
    add("a copy of the planes, 768 kB", median_ms(runs, [&] { picture_copy(work); }));
  }
  std::printf("| stage | ms per picture | ns per sample |\n|---|---:|---:|\n");
  for (const Row& row : rows) {
    std::vector<double> ms = row.ms;
    std::sort(ms.begin(), ms.end());
    const double mid = ms[ms.size() / 2];  // the median over the pictures of the per-picture medians
    std::printf("| %s | %.3f | %.2f |\n", row.name.c_str(), mid, mid * 1e6 / double(kPictureBytes));
  }
  return 0;
}
