// Times each stage of the standard encoder and of the decoder on its own, on
// the pictures named, for every build of the data-parallel stages this
// processor runs:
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

#include "codec/color_transform.h"
#include "codec/image_codec.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"
#include "picture_files/ppm.h"

namespace {

using namespace rankpic;

struct Work {
  ImageBuffer rgb;                   // the picture
  ImageBuffer yuv;                   // after the forward transform
  ImageBuffer rebuilt;               // the encoder's reconstruction, Y, U, V
  std::vector<std::uint8_t> packed;  // every plane's packed symbols
  std::vector<std::uint8_t> stream;  // the standard stream
  ImageBuffer scratch;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(RANKPIC_MAX_STREAM_BYTES);
};

__attribute__((noinline)) void stage_forward_transform(Work& w) {
  w.scratch = w.rgb;
  rgb_to_yuv(w.scratch);
}

__attribute__((noinline)) void stage_find_symbols(Work& w, Kernels kernels) {
  w.scratch = w.yuv;
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kImageHeight; row += kBandRows) {
      find_symbols(plane_of(w.scratch, p), row, w.packed.data() + p * kPlaneSize + row * kImageWidth, kernels);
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
  RankModel model;
  BitWriter writer = bit_writer(w.out.data(), w.out.size());
  BandClock clock;
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kImageHeight; row += kBandRows) {
      write_symbols(w.packed.data() + p * kPlaneSize + row * kImageWidth, row, model, writer);
      clock.lap(p * kPlaneBands + row / kBandRows);
    }
  }
  BitWriter last = writer;  // a copy: the loop's writer stays in registers
  flush_bits(last);
}

__attribute__((noinline)) void stage_read_symbols(Work& w) {
  RankModel model;
  BitReader reader = bit_reader(w.stream.data(), w.stream.size());
  BandClock clock;
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kImageHeight; row += kBandRows) {
      if (read_symbols(row, model, reader, w.packed.data() + p * kPlaneSize + row * kImageWidth) != Status::ok) {
        std::abort();
      }
      clock.lap(p * kPlaneBands + row / kBandRows);
    }
  }
}

__attribute__((noinline)) void stage_rebuild_rows(Work& w, Kernels kernels) {
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int row = 0; row < kImageHeight; row += kBandRows) {
      rebuild_rows(plane_of(w.scratch, p), row, w.packed.data() + p * kPlaneSize + row * kImageWidth, kernels);
    }
  }
}

__attribute__((noinline)) void stage_inverse_transform(Work& w) {
  w.scratch = w.rebuilt;
  yuv_to_rgb(w.scratch);
}

__attribute__((noinline)) void whole_encoder(Work& w) {
  w.scratch = w.rgb;
  compress_image_into(w.scratch, RANKPIC_ENCODER_STANDARD, w.out.data());
}

__attribute__((noinline)) void whole_decoder(Work& w) {
  if (expand_image(w.stream, w.scratch) != Status::ok) std::abort();
}

// A copy of the picture is part of some stages; it is timed on its own too.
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
  const char* kernel_names[] = {"scalar", "SSE2", "AVX2"};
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
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::vector<std::uint8_t> ppm(kPpmFileBytes);
    if (!file || !read_ppm(file, PpmFileBytes(ppm)).empty()) {
      std::fprintf(stderr, "rankpic_stages: cannot read %s\n", path.c_str());
      return 1;
    }
    std::fclose(file);
    // The codec's stages work on planes.
    for (int i = 0; i < kPlaneSize; ++i) {
      for (int c = 0; c < kPlaneCount; ++c) plane_of(w->rgb, c)[i] = ppm[kPpmHeaderBytes + std::size_t(3 * i + c)];
    }
    w->yuv = w->rgb;
    rgb_to_yuv(w->yuv);
    w->rebuilt = w->rgb;
    w->stream.resize(compress_image_into(w->rebuilt, RANKPIC_ENCODER_STANDARD, w->out.data()));
    std::memcpy(w->stream.data(), w->out.data(), w->stream.size());
    w->packed.resize(kImageBytes + kPackedSlack);

    Work& work = *w;
    add("encode: forward colour transform (with a picture copy)",
        median_ms(runs, [&] { stage_forward_transform(work); }));
    for (Kernels k : {Kernels::scalar, Kernels::sse2, Kernels::avx2}) {
      if (!kernels_supported(k)) continue;
      add(std::string("encode: find symbols, ") + kernel_names[int(k)] + " (with a picture copy)",
          median_ms(runs, [&] { stage_find_symbols(work, k); }));
    }
    add("encode: write symbols (serial)", median_ms(runs, [&] { stage_write_symbols(work); }));
    add("encode: write symbols (serial), sum of per-band medians",
        band_median_ms(runs, [&] { stage_write_symbols(work); }));
    add("encode: whole, one thread", median_ms(runs, [&] { whole_encoder(work); }));
    add("decode: read symbols (serial)", median_ms(runs, [&] { stage_read_symbols(work); }));
    add("decode: read symbols (serial), sum of per-band medians",
        band_median_ms(runs, [&] { stage_read_symbols(work); }));
    for (Kernels k : {Kernels::scalar, Kernels::sse2, Kernels::avx2}) {
      if (!kernels_supported(k)) continue;
      add(std::string("decode: rebuild rows, ") + kernel_names[int(k)],
          median_ms(runs, [&] { stage_rebuild_rows(work, k); }));
    }
    add("decode: inverse colour transform (with a picture copy)",
        median_ms(runs, [&] { stage_inverse_transform(work); }));
    add("decode: whole, one thread", median_ms(runs, [&] { whole_decoder(work); }));
    add("a picture copy, 768 kB", median_ms(runs, [&] { picture_copy(work); }));
  }
  std::printf("| stage | ms per picture | ns per sample |\n|---|---:|---:|\n");
  for (const Row& row : rows) {
    std::vector<double> ms = row.ms;
    std::sort(ms.begin(), ms.end());
    const double mid = ms[ms.size() / 2];  // the median over the pictures of the per-picture medians
    std::printf("| %s | %.3f | %.2f |\n", row.name.c_str(), mid, mid * 1e6 / double(kImageBytes));
  }
  return 0;
}
