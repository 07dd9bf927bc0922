// Times rankpic against the codecs a user would pick instead, in one run on the
// same pictures: every codec encodes interleaved 8-bit RGB held in memory into
// a stream in memory and decodes it back to interleaved RGB, single-threaded.
//
//   rankpic_bench [--csv=FILE] [--tradeoff] [--benchmark_...] PICTURE.ppm...
//
// Before anything is timed, each codec's round trip is checked on every picture
// (exact for the lossless ones, within NEAR for JPEG-LS, the encoder's own
// reconstruction for rankpic, a sane PSNR for the lossy ones). Each repetition
// starts with one untimed pass over the pictures, then times whole passes. The
// table at the end gives medians over the repetitions; --csv writes the size
// and fidelity of every codec on every picture, and of the nearest-step
// encoder, which the quality encoder must beat and which is not timed.
// --tradeoff adds the quality encoder weighing 1, 8, 18 and 27 triples a
// pixel, its points of time against fidelity.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/picture_size.h"
#include "codec/planes.h"
#include "codec/quality_encoder.h"
#include "codec/quality_grid.h"
#include "kernel_builds.h"
#include "nearest_step_encoder.h"
#include "picture_files/difference.h"
#include "picture_files/ppm.h"
#include "rankpic/rankpic.h"
#include "test_pictures.h"

#ifdef RANKPIC_HAVE_QOI
#define QOI_IMPLEMENTATION
#include <qoi.h>
#endif
#ifdef RANKPIC_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif
#ifdef RANKPIC_HAVE_WEBP
#include <webp/decode.h>
#include <webp/encode.h>
#endif
#ifdef RANKPIC_HAVE_CHARLS
#include <charls/charls.h>
#endif
#ifdef RANKPIC_HAVE_PNG
#include <png.h>
#endif

namespace {

using namespace rankpic;

using Bytes = std::vector<std::uint8_t>;
using Pixels = std::span<const std::uint8_t, kPictureBytes>;
using PixelsOut = std::span<std::uint8_t, kPictureBytes>;

struct Picture {
  std::string name;
  Bytes rgb;  // kPictureBytes, interleaved
};

enum class Fidelity { exact, near, reconstruction, lossy };

struct Codec {
  std::string name;
  std::string setting;
  Fidelity fidelity;
  // Encodes one picture; the stream goes to `keep` when it is not null.
  // Returns the stream's length.
  std::function<std::size_t(Pixels rgb, Bytes* keep)> encode;
  // Decodes a stream into `out`. A codec that decodes into memory of its own
  // copies it to `out` only when `keep` is set, so that no copy is timed.
  std::function<void(std::span<const std::uint8_t> stream, PixelsOut out, bool keep)> decode;
  // Only for Fidelity::reconstruction: the pixels a correct decoder gives.
  std::function<Bytes(Pixels rgb)> reconstruction;
  // False for a codec measured for size and fidelity only.
  bool timed = true;
  // False for a codec whose streams are another row's (rankpic on two
  // threads), left out of the per-picture figures.
  bool own_streams = true;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "rankpic_bench: %s\n", message.c_str());
  std::exit(1);
}

Picture load_picture(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) die(path + ": " + std::strerror(errno));
  Bytes ppm(kPpmFileBytes);
  const std::string error = read_ppm(file, PpmFileBytes(ppm));
  std::fclose(file);
  if (!error.empty()) die(path + ": " + error);
  Picture picture;
  picture.name = path.substr(path.find_last_of('/') + 1);
  picture.name = picture.name.substr(0, picture.name.find_last_of('.'));
  picture.rgb.assign(ppm.begin() + kPpmHeaderBytes, ppm.end());
  return picture;
}

// ---------------------------------------------------------------------------
// The codecs.

// Through the public C interface, as a program would call it: interleaved RGB
// in, the stream into a buffer the caller keeps (the longest stream fits), and
// interleaved RGB out.
Codec rankpic_codec(rankpic_encoder encoder, const char* setting) {
  auto stream_buffer = std::make_shared<Bytes>(RANKPIC_MAX_STREAM_BYTES);
  Codec codec{"rankpic", setting, Fidelity::reconstruction, {}, {}, {}};
  codec.encode = [stream_buffer, encoder](Pixels rgb, Bytes* keep) {
    std::size_t size = 0;
    if (rankpic_encode(rgb.data(), rgb.size(), RANKPIC_LAYOUT_RGB, 0, encoder, stream_buffer->data(),
                       stream_buffer->size(), &size) != RANKPIC_OK) {
      throw std::runtime_error("rankpic_encode failed");
    }
    if (keep) keep->assign(stream_buffer->begin(), stream_buffer->begin() + std::ptrdiff_t(size));
    return size;
  };
  codec.decode = [](std::span<const std::uint8_t> stream, PixelsOut out, bool) {
    if (rankpic_decode(stream.data(), stream.size(), out.data(), out.size(), RANKPIC_LAYOUT_RGB, 0) != RANKPIC_OK) {
      throw std::runtime_error("rankpic stream does not decode");
    }
  };
  // What a decode of the encoder's own stream gives.
  codec.reconstruction = [encoder](Pixels rgb) {
    Bytes stream(RANKPIC_MAX_STREAM_BYTES), out(kPictureBytes);
    std::size_t size = 0;
    if (rankpic_encode(rgb.data(), rgb.size(), RANKPIC_LAYOUT_RGB, 0, encoder, stream.data(), stream.size(), &size) !=
            RANKPIC_OK ||
        rankpic_decode(stream.data(), size, out.data(), out.size(), RANKPIC_LAYOUT_RGB, 0) != RANKPIC_OK) {
      throw std::runtime_error("rankpic round trip failed");
    }
    return out;
  };
  return codec;
}

// The interleaved pixels as the codec's planes.
std::unique_ptr<Planes> planes_of(Pixels rgb) {
  auto planes = std::make_unique_for_overwrite<Planes>();
  for (std::size_t i = 0; i < kPlaneSize; ++i) {
    for (int c = 0; c < kPlaneCount; ++c) plane_of(*planes, c)[i] = rgb[3 * i + std::size_t(c)];
  }
  return planes;
}

// Encoders reached inside the codec rather than through the public interface,
// each coding planes it makes from the interleaved pixels as rankpic_encode
// does; their streams are read by rankpic_decode. `code` codes the RGB planes,
// leaves them holding what a decoder rebuilds (Y, U, V or RGB, as `rebuilt_rgb`
// says) and returns the stream's length.
Codec rankpic_internal_codec(const char* setting, std::function<std::size_t(Planes& planes, std::uint8_t* out)> code,
                             bool rebuilt_rgb) {
  auto stream_buffer = std::make_shared<Bytes>(RANKPIC_MAX_STREAM_BYTES);
  Codec codec{"rankpic", setting, Fidelity::reconstruction, {}, {}, {}};
  codec.encode = [stream_buffer, code](Pixels rgb, Bytes* keep) {
    auto planes = planes_of(rgb);
    const std::size_t size = code(*planes, stream_buffer->data());
    if (keep) keep->assign(stream_buffer->begin(), stream_buffer->begin() + std::ptrdiff_t(size));
    return size;
  };
  codec.decode = [](std::span<const std::uint8_t> stream, PixelsOut out, bool) {
    if (rankpic_decode(stream.data(), stream.size(), out.data(), out.size(), RANKPIC_LAYOUT_RGB, 0) != RANKPIC_OK) {
      throw std::runtime_error("rankpic stream does not decode");
    }
  };
  codec.reconstruction = [code, rebuilt_rgb](Pixels rgb) {
    auto planes = planes_of(rgb);
    Bytes stream(RANKPIC_MAX_STREAM_BYTES), out(kPictureBytes);
    code(*planes, stream.data());
    if (!rebuilt_rgb) test_support::yuv_to_rgb(*planes);
    for (std::size_t i = 0; i < kPlaneSize; ++i) {
      for (int c = 0; c < kPlaneCount; ++c) out[3 * i + std::size_t(c)] = plane_of(*planes, c)[i];
    }
    return out;
  };
  return codec;
}

// The quality encoder weighing another number of triples a pixel: the points
// of its trade-off between time and fidelity (docs/quality.md), with --tradeoff.
// Through the build of the quantizer the codec runs, at
// test_support::kQuantizerReaches[reach].
Codec rankpic_quantizer_codec(std::size_t reach) {
  const auto quantize = test_support::chosen_quality_build().quantize_at[reach];
  return rankpic_internal_codec(
      (std::string("quality encoder, ") + test_support::kQuantizerReaches[reach].name + " a pixel").c_str(),
      [quantize](Planes& planes, std::uint8_t* out) {
        SymbolList model;
        BitWriter writer = bit_writer(out, RANKPIC_MAX_STREAM_BYTES);
        const GridOffsets offsets = choose_grid_offsets(planes);
        quantize(plane_of(planes, 0), plane_of(planes, 1), plane_of(planes, 2), kPlaneSize, offsets);
        encode_quantized_planes(planes, model, writer);
        return writer.position;
      },
      false);
}

// The encoder the quality encoder must beat on every picture, measured for
// size and fidelity only: it is a reference, not a product.
Codec rankpic_nearest_step_codec() {
  Codec codec = rankpic_internal_codec(
      "nearest-step encoder (comparison)",
      [](Planes& planes, std::uint8_t* out) {
        const std::vector<std::uint8_t> stream = test_support::compress_nearest_step(planes);
        std::memcpy(out, stream.data(), stream.size());
        return stream.size();
      },
      true);
  codec.timed = false;
  return codec;
}

#ifdef RANKPIC_HAVE_QOI
Codec qoi_codec() {
  Codec codec{"QOI", "lossless", Fidelity::exact, {}, {}, {}};
  codec.encode = [](Pixels rgb, Bytes* keep) {
    const qoi_desc desc{kPictureWidth, kPictureHeight, 3, QOI_SRGB};
    int size = 0;
    void* stream = qoi_encode(rgb.data(), &desc, &size);
    if (!stream) throw std::runtime_error("qoi_encode failed");
    if (keep) keep->assign(static_cast<std::uint8_t*>(stream), static_cast<std::uint8_t*>(stream) + size);
    std::free(stream);
    return std::size_t(size);
  };
  codec.decode = [](std::span<const std::uint8_t> stream, PixelsOut out, bool keep) {
    qoi_desc desc{};
    void* pixels = qoi_decode(stream.data(), int(stream.size()), &desc, 3);
    if (!pixels) throw std::runtime_error("qoi_decode failed");
    if (keep) std::memcpy(out.data(), pixels, kPictureBytes);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  };
  return codec;
}
#endif

#ifdef RANKPIC_HAVE_TURBOJPEG
Codec turbojpeg_codec(int subsampling, const char* setting) {
  struct State {
    tjhandle compressor = tjInitCompress();
    tjhandle decompressor = tjInitDecompress();
    Bytes buffer;
    ~State() {
      tjDestroy(compressor);
      tjDestroy(decompressor);
    }
  };
  auto state = std::make_shared<State>();
  state->buffer.resize(tjBufSize(kPictureWidth, kPictureHeight, subsampling));
  Codec codec{"libjpeg-turbo", setting, Fidelity::lossy, {}, {}, {}};
  codec.encode = [state, subsampling](Pixels rgb, Bytes* keep) {
    unsigned char* out = state->buffer.data();
    unsigned long size = state->buffer.size();
    if (tjCompress2(state->compressor, rgb.data(), kPictureWidth, 0, kPictureHeight, TJPF_RGB, &out, &size, subsampling,
                    90, TJFLAG_NOREALLOC) != 0) {
      throw std::runtime_error(std::string("tjCompress2: ") + tjGetErrorStr2(state->compressor));
    }
    if (keep) keep->assign(out, out + size);
    return std::size_t(size);
  };
  codec.decode = [state](std::span<const std::uint8_t> stream, PixelsOut out, bool) {
    if (tjDecompress2(state->decompressor, stream.data(), stream.size(), out.data(), kPictureWidth, 0, kPictureHeight,
                      TJPF_RGB, 0) != 0) {
      throw std::runtime_error(std::string("tjDecompress2: ") + tjGetErrorStr2(state->decompressor));
    }
  };
  return codec;
}
#endif

#ifdef RANKPIC_HAVE_WEBP
Codec webp_codec() {
  Codec codec{"libwebp", "q75", Fidelity::lossy, {}, {}, {}};
  codec.encode = [](Pixels rgb, Bytes* keep) {
    std::uint8_t* stream = nullptr;
    const std::size_t size = WebPEncodeRGB(rgb.data(), kPictureWidth, kPictureHeight, 3 * kPictureWidth, 75, &stream);
    if (size == 0) throw std::runtime_error("WebPEncodeRGB failed");
    if (keep) keep->assign(stream, stream + size);
    WebPFree(stream);
    return size;
  };
  codec.decode = [](std::span<const std::uint8_t> stream, PixelsOut out, bool) {
    if (!WebPDecodeRGBInto(stream.data(), stream.size(), out.data(), out.size(), 3 * kPictureWidth)) {
      throw std::runtime_error("WebPDecodeRGBInto failed");
    }
  };
  return codec;
}
#endif

#ifdef RANKPIC_HAVE_CHARLS
Codec charls_codec() {
  auto buffer = std::make_shared<Bytes>();
  Codec codec{"CharLS JPEG-LS", "NEAR 3", Fidelity::near, {}, {}, {}};
  codec.encode = [buffer](Pixels rgb, Bytes* keep) {
    charls::jpegls_encoder encoder;
    encoder.frame_info({kPictureWidth, kPictureHeight, 8, 3})
        .interleave_mode(charls::interleave_mode::sample)
        .near_lossless(3);
    buffer->resize(encoder.estimated_destination_size());
    encoder.destination(buffer->data(), buffer->size());
    const std::size_t size = encoder.encode(rgb.data(), rgb.size());
    if (keep) keep->assign(buffer->begin(), buffer->begin() + std::ptrdiff_t(size));
    return size;
  };
  codec.decode = [](std::span<const std::uint8_t> stream, PixelsOut out, bool) {
    charls::jpegls_decoder decoder(stream.data(), stream.size(), true);
    decoder.decode(out.data(), out.size());
  };
  return codec;
}
#endif

#ifdef RANKPIC_HAVE_PNG
Codec png_codec() {
  auto buffer = std::make_shared<Bytes>();
  Codec codec{"libpng", "zlib level 6", Fidelity::exact, {}, {}, {}};
  codec.encode = [buffer](Pixels rgb, Bytes* keep) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kPictureWidth;
    image.height = kPictureHeight;
    image.format = PNG_FORMAT_RGB;
    if (buffer->empty()) buffer->resize(PNG_IMAGE_PNG_SIZE_MAX(image));
    png_alloc_size_t size = buffer->size();
    if (!png_image_write_to_memory(&image, buffer->data(), &size, 0, rgb.data(), 0, nullptr)) {
      throw std::runtime_error(std::string("png_image_write_to_memory: ") + image.message);
    }
    if (keep) keep->assign(buffer->begin(), buffer->begin() + std::ptrdiff_t(size));
    return std::size_t(size);
  };
  codec.decode = [](std::span<const std::uint8_t> stream, PixelsOut out, bool) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, stream.data(), stream.size())) {
      throw std::runtime_error(std::string("png_image_begin_read_from_memory: ") + image.message);
    }
    image.format = PNG_FORMAT_RGB;
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
      throw std::runtime_error(std::string("png_image_finish_read: ") + image.message);
    }
  };
  return codec;
}
#endif

std::vector<Codec> all_codecs(bool tradeoff) {
  std::vector<Codec> codecs;
  codecs.push_back(rankpic_codec(RANKPIC_ENCODER_STANDARD, "standard encoder"));
  codecs.push_back(rankpic_codec(RANKPIC_ENCODER_QUALITY, "quality encoder"));
  codecs.push_back(rankpic_nearest_step_codec());
  if (tradeoff) {
    for (std::size_t reach = 0; reach < test_support::kQuantizerReaches.size(); ++reach) {
      codecs.push_back(rankpic_quantizer_codec(reach));
    }
  }
#ifdef RANKPIC_HAVE_QOI
  codecs.push_back(qoi_codec());
#endif
#ifdef RANKPIC_HAVE_TURBOJPEG
  codecs.push_back(turbojpeg_codec(TJSAMP_420, "q90 4:2:0"));
  codecs.push_back(turbojpeg_codec(TJSAMP_444, "q90 4:4:4"));
#endif
#ifdef RANKPIC_HAVE_WEBP
  codecs.push_back(webp_codec());
#endif
#ifdef RANKPIC_HAVE_CHARLS
  codecs.push_back(charls_codec());
#endif
#ifdef RANKPIC_HAVE_PNG
  codecs.push_back(png_codec());
#endif
  return codecs;
}

// ---------------------------------------------------------------------------
// Checking the round trips and measuring size and fidelity.

struct Measure {
  std::size_t bytes = 0;
  Difference difference;  // of the decoded picture from the original
};

double bits_per_pixel(std::size_t bytes) { return double(bytes) * 8 / kPlaneSize; }

Measure check_round_trip(const Codec& codec, const Picture& picture, Bytes& stream) {
  const Pixels rgb(picture.rgb.data(), kPictureBytes);
  Measure m;
  m.bytes = codec.encode(rgb, &stream);
  if (m.bytes != stream.size() || stream.empty()) die(codec.name + ": stream length does not add up");
  Bytes decoded(kPictureBytes);
  codec.decode(stream, PixelsOut(decoded.data(), kPictureBytes), true);
  m.difference = difference_of(decoded, picture.rgb);
  const std::string what = codec.name + " " + codec.setting + " on " + picture.name + ": ";
  switch (codec.fidelity) {
    case Fidelity::exact:
      if (m.difference.largest != 0) die(what + "lossless round trip is not exact");
      break;
    case Fidelity::near:
      if (m.difference.largest > 3) die(what + "error " + std::to_string(m.difference.largest) + " above NEAR");
      break;
    case Fidelity::reconstruction:
      if (codec.reconstruction(rgb) != decoded) die(what + "decoder and encoder disagree");
      break;
    case Fidelity::lossy:
      if (m.difference.psnr() < 25) die(what + "implausibly low PSNR");
      break;
  }
  return m;
}

// ---------------------------------------------------------------------------
// Timing.

std::vector<Picture> g_pictures;
std::vector<Codec> g_codecs;
std::vector<std::vector<Bytes>> g_streams;  // [codec][picture]

void encode_pass(const Codec& codec) {
  for (const Picture& picture : g_pictures) {
    benchmark::DoNotOptimize(codec.encode(Pixels(picture.rgb.data(), kPictureBytes), nullptr));
  }
}

void decode_pass(const Codec& codec, const std::vector<Bytes>& streams, Bytes& out) {
  for (const Bytes& stream : streams) {
    codec.decode(stream, PixelsOut(out.data(), kPictureBytes), false);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void encode_benchmark(benchmark::State& state, std::size_t c) {
  encode_pass(g_codecs[c]);  // warm-up
  for (auto _ : state) encode_pass(g_codecs[c]);
  state.SetItemsProcessed(std::int64_t(state.iterations() * g_pictures.size()));
}

void decode_benchmark(benchmark::State& state, std::size_t c) {
  Bytes out(kPictureBytes);
  decode_pass(g_codecs[c], g_streams[c], out);  // warm-up
  for (auto _ : state) decode_pass(g_codecs[c], g_streams[c], out);
  state.SetItemsProcessed(std::int64_t(state.iterations() * g_pictures.size()));
}

// Keeps the median of every benchmark while the console shows the usual output.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_ms;  // by benchmark name, per pass

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median" && !run.error_occurred) {
        median_ms[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string benchmark_name(const char* direction, std::size_t c) {
  return std::string(direction) + "/" + g_codecs[c].name + " " + g_codecs[c].setting;
}

// A CSV field, quoted where it holds a comma or a quote ("standard encoder,
// two threads"), so that a reader splits the line where the writer meant.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults for a shared, noisy machine: many repetitions, reported as
  // aggregates, in random order so that a busy moment spreads over all codecs.
  std::vector<char*> args = {argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=15", "--benchmark_report_aggregates_only=true",
                            "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.3"};
  for (std::string& d : defaults) args.push_back(d.data());
  std::string csv_path;
  std::vector<std::string> picture_paths;
  bool tradeoff = false;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg.rfind("--csv=", 0) == 0) {
      csv_path = arg.substr(6);
    } else if (arg == "--tradeoff") {
      tradeoff = true;
    } else if (arg.rfind("--", 0) == 0) {
      args.push_back(argv[a]);
    } else {
      picture_paths.push_back(arg);
    }
  }
  if (picture_paths.empty()) die("usage: rankpic_bench [--csv=FILE] [--tradeoff] [--benchmark_...] PICTURE.ppm...");
  for (const std::string& path : picture_paths) g_pictures.push_back(load_picture(path));

  g_codecs = all_codecs(tradeoff);
  std::vector<std::vector<Measure>> measures(g_codecs.size());
  g_streams.resize(g_codecs.size());
  for (std::size_t c = 0; c < g_codecs.size(); ++c) {
    for (const Picture& picture : g_pictures) {
      try {
        Bytes stream;
        measures[c].push_back(check_round_trip(g_codecs[c], picture, stream));
        g_streams[c].push_back(std::move(stream));
      } catch (const std::exception& e) {
        die(g_codecs[c].name + " on " + picture.name + ": " + e.what());
      }
    }
  }

  for (std::size_t c = 0; c < g_codecs.size(); ++c) {
    if (!g_codecs[c].timed) continue;
    benchmark::RegisterBenchmark(benchmark_name("encode", c).c_str(), encode_benchmark, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(benchmark_name("decode", c).c_str(), decode_benchmark, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  int bench_argc = int(args.size());
  benchmark::Initialize(&bench_argc, args.data());
  if (benchmark::ReportUnrecognizedArguments(bench_argc, args.data())) return 1;
  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  // The table: per picture times, the mean size and fidelity over the pictures.
  const double pictures = double(g_pictures.size());
  auto per_picture = [&](const char* direction, std::size_t c) -> std::optional<double> {
    const auto found = collector.median_ms.find(benchmark_name(direction, c));
    if (found == collector.median_ms.end()) return std::nullopt;
    return found->second / pictures;
  };
  const auto our_encode = per_picture("encode", 0);
  const auto our_decode = per_picture("decode", 0);
  std::printf(
      "\nMedians over the repetitions, per 640 x 400 picture, %zu pictures, single-threaded unless the setting "
      "says otherwise.\n",
      g_pictures.size());
  std::printf(
      "Speed ratio = rankpic (standard encoder; its decoder) speed / codec speed: above 1, rankpic is faster.\n\n");
  std::printf(
      "| codec | setting | encode ms | encode MP/s | decode ms | decode MP/s | bits/pixel | RGB PSNR dB | "
      "encode ratio | decode ratio |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (std::size_t c = 0; c < g_codecs.size(); ++c) {
    std::size_t bytes = 0;
    Difference pooled;
    for (const Measure& m : measures[c]) {
      bytes += m.bytes;
      pooled += m.difference;
    }
    const auto enc = per_picture("encode", c);
    const auto dec = per_picture("decode", c);
    auto ms = [](std::optional<double> t) { return t ? format("%.2f", *t) : std::string("-"); };
    auto mps = [](std::optional<double> t) { return t ? format("%.0f", kPlaneSize / 1e3 / *t) : std::string("-"); };
    auto ratio = [](std::optional<double> ours, std::optional<double> theirs) {
      return ours && theirs ? format("%.2f", *theirs / *ours) : std::string("-");
    };
    const double quality = pooled.psnr();
    std::printf("| %s | %s | %s | %s | %s | %s | %.2f | %s | %s | %s |\n", g_codecs[c].name.c_str(),
                g_codecs[c].setting.c_str(), ms(enc).c_str(), mps(enc).c_str(), ms(dec).c_str(), mps(dec).c_str(),
                bits_per_pixel(bytes) / pictures, std::isinf(quality) ? "lossless" : format("%.2f", quality).c_str(),
                ratio(our_encode, enc).c_str(), ratio(our_decode, dec).c_str());
  }
  std::printf("\nPSNR is over all samples of all pictures (mean squared error pooled); bits/pixel is the mean.\n");

  if (!csv_path.empty()) {
    std::FILE* csv = std::fopen(csv_path.c_str(), "w");
    if (!csv) die(csv_path + ": " + std::strerror(errno));
    std::fprintf(csv, "codec,setting,picture,bytes,bits_per_pixel,rgb_psnr_db,max_error\n");
    for (std::size_t c = 0; c < g_codecs.size(); ++c) {
      if (!g_codecs[c].own_streams) continue;
      for (std::size_t p = 0; p < g_pictures.size(); ++p) {
        const Measure& m = measures[c][p];
        const double q = m.difference.psnr();
        std::fprintf(csv, "%s,%s,%s,%zu,%.4f,%s,%d\n", csv_field(g_codecs[c].name).c_str(),
                     csv_field(g_codecs[c].setting).c_str(), csv_field(g_pictures[p].name).c_str(), m.bytes,
                     bits_per_pixel(m.bytes), std::isinf(q) ? "inf" : format("%.4f", q).c_str(), m.difference.largest);
      }
    }
    if (std::fclose(csv) != 0) die(csv_path + ": " + std::strerror(errno));
    std::printf("Per-picture sizes and PSNR: %s\n", csv_path.c_str());
  }
  return 0;
}
