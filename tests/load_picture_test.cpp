// The one pipeline from a picture file to 640 x 400: every format with every
// fit, alpha blended over the background, 16-bit samples rounded one way,
// sizes refused from the header, and shrinking on load close to the full
// decode it replaces.
#include "picture_files/load_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture_files/jpeg.h"
#include "picture_fixtures.h"

namespace rankpic {
namespace {

using test_support::Bytes;
using test_support::Rgb;

struct Loaded {
  std::string error;
  std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(kPictureBytes);
  LoadedFile file;
};

// Loads `bytes` from memory through the pipeline.
Loaded load(const Bytes& bytes, const LoadOptions& options = {}) {
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
  if (!file) throw std::runtime_error("fmemopen failed");
  Loaded loaded;
  loaded.error = load_picture(file, options, loaded.rgb, {}, &loaded.file);
  std::fclose(file);
  return loaded;
}

LoadOptions fitting(std::optional<Fit> fit, Colour background = {}, bool shrink = true) {
  LoadOptions options;
  options.fit = fit;
  options.background = background;
  options.shrink_on_load = shrink;
  return options;
}

// The largest difference of any sample, and the PSNR.
struct Difference {
  int largest = 0;
  double psnr = 0;
};

Difference difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  Difference d;
  double squares = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int e = int(a[i]) - int(b[i]);
    d.largest = std::max(d.largest, std::abs(e));
    squares += double(e) * e;
  }
  d.psnr = squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
  return d;
}

// Smooth colour with some detail, so that lossy files stay close.
Picture scenery(std::uint32_t width, std::uint32_t height) {
  return test_support::drawn(width, height, [width, height](int x, int y) {
    const double u = double(x) / width, v = double(y) / height;
    return Rgb{int(128 + 100 * std::sin(6 * u + 2 * v)), int(128 + 90 * std::cos(5 * v - 3 * u)),
               int(120 + 60 * std::sin(40 * u) * std::sin(30 * v))};
  });
}

const char* fit_name(std::optional<Fit> fit) {
  if (!fit) return "no fit";
  return *fit == Fit::cover ? "cover" : *fit == Fit::contain ? "contain" : "stretch";
}

TEST(LoadPicture, EveryFormatWithEveryFitGivesThePictureFitted) {
  const Picture other = scenery(1000, 700);
  const Picture exact = scenery(640, 400);
  Picture grey_other = other, grey_exact = exact;  // what PGM keeps: the red channel
  for (Picture* p : {&grey_other, &grey_exact}) {
    for (std::size_t i = 0; i < p->rgb.size(); i += 3) p->rgb[i + 1] = p->rgb[i + 2] = p->rgb[i];
  }
  struct Format {
    const char* name;
    FileFormat format;
    std::function<Bytes(const Picture&)> file;
    int tolerance;  // largest difference from the drawn picture, fitted
  };
  const Format formats[] = {
      {"PPM", FileFormat::ppm, test_support::ppm_of, 2},
      {"PGM", FileFormat::pgm, test_support::pgm_of, 2},
      {"PNG", FileFormat::png, test_support::png_of, 2},
      {"JPEG", FileFormat::jpeg, [](const Picture& p) { return test_support::jpeg_of(p); }, 24},
      {"lossless WebP", FileFormat::webp, [](const Picture& p) { return test_support::webp_of(p, true); }, 2},
      {"lossy WebP", FileFormat::webp, [](const Picture& p) { return test_support::webp_of(p, false); }, 40},
  };
  constexpr Colour kPad{20, 40, 60};
  for (const Format& f : formats) {
    const bool grey = f.format == FileFormat::pgm;
    for (const std::optional<Fit> fit :
         {std::optional<Fit>(), std::optional(Fit::cover), std::optional(Fit::contain), std::optional(Fit::stretch)}) {
      const std::string name = std::string(f.name) + ", " + fit_name(fit);
      const Picture& drawn = fit ? (grey ? grey_other : other) : (grey ? grey_exact : exact);
      const Loaded loaded = load(f.file(fit ? other : exact), fitting(fit, kPad));
      ASSERT_EQ(loaded.error, "") << name;
      EXPECT_EQ(loaded.file.format, f.format) << name;
      EXPECT_FALSE(loaded.file.had_alpha) << name;
      Picture expected;
      ASSERT_EQ(fit_picture(drawn, fit.value_or(Fit::stretch), kPad, 640, 400, expected), "");
      const Difference d = difference(loaded.rgb, expected.rgb);
      EXPECT_LE(d.largest, f.tolerance) << name;
      EXPECT_GT(d.psnr, 30) << name;
      if (fit == Fit::contain) {  // 1000 x 700 is 571 x 400 inside, between columns of padding
        EXPECT_EQ(test_support::pixel_of({640, 400, {loaded.rgb.begin(), loaded.rgb.end()}}, 10, 200),
                  (Rgb{20, 40, 60}))
            << name;
      }
    }
  }
}

// RGBA pixels: a colour with an alpha over a background, and what they blend to.
struct Blend {
  Rgb colour;
  int alpha;
  Colour background;
  Rgb blended;
};

const Blend kBlends[] = {
    {{200, 100, 0}, 128, {0, 0, 0}, {100, 50, 0}},          // (200 * 128 + 127) / 255 = 100.9
    {{0, 0, 255}, 128, {255, 255, 255}, {127, 127, 255}},   // 255 * 127 / 255 = 127
    {{255, 255, 0}, 128, {0, 0, 255}, {128, 128, 127}},     // 255 * 128 / 255 = 128
    {{37, 37, 37}, 128, {200, 200, 200}, {118, 118, 118}},  // (37 * 128 + 200 * 127) / 255 = 118.2
    {{255, 0, 255}, 0, {16, 32, 48}, {16, 32, 48}},         // magenta under a transparent area
    {{255, 0, 255}, 0, {0, 0, 0}, {0, 0, 0}},
    {{10, 20, 30}, 255, {77, 77, 77}, {10, 20, 30}},  // opaque
    {{255, 255, 255}, 1, {0, 0, 0}, {1, 1, 1}},       // the faintest shadow stays
    {{0, 0, 0}, 254, {255, 255, 255}, {1, 1, 1}},
};

TEST(LoadPicture, AlphaIsBlendedOverTheBackground) {
  for (const Blend& b : kBlends) {
    // A picture of 640 x 400 all of that one pixel, so that nothing is resampled.
    Bytes rgba;
    rgba.reserve(kPictureBytes / 3 * 4);
    for (std::size_t i = 0; i < kPictureBytes / 3; ++i) {
      for (const int v : {b.colour.r, b.colour.g, b.colour.b, b.alpha}) rgba.push_back(std::uint8_t(v));
    }
    for (const auto& [format, file] : {std::pair{"PNG", test_support::png_rgba_of(640, 400, rgba)},
                                       std::pair{"WebP", test_support::webp_rgba_of(640, 400, rgba)}}) {
      const std::string name = std::string(format) + " " + ::testing::PrintToString(b.colour) + " at alpha " +
                               std::to_string(b.alpha) + " over " + std::to_string(b.background.r) + "," +
                               std::to_string(b.background.g) + "," + std::to_string(b.background.b);
      const Loaded loaded = load(file, fitting(std::nullopt, b.background));
      ASSERT_EQ(loaded.error, "") << name;
      // libwebp leaves out an alpha that is all opaque.
      EXPECT_EQ(loaded.file.had_alpha, b.alpha < 255 || std::string(format) == "PNG") << name;
      const Picture picture{640, 400, {loaded.rgb.begin(), loaded.rgb.end()}};
      for (const auto& [x, y] : {std::pair{0, 0}, std::pair{320, 200}, std::pair{639, 399}}) {
        EXPECT_EQ(test_support::pixel_of(picture, x, y), b.blended) << name;
      }
    }
  }
}

TEST(LoadPicture, AlphaIsBlendedBeforeFittingSoEdgesStaySoft) {
  // A grey square with a shadow whose alpha falls from 255 to 0 across it,
  // on transparent magenta, twice the target's size: every fit gives the
  // background where the picture was transparent, never magenta, and the
  // shadow's steps stay in order.
  Bytes rgba;
  for (int y = 0; y < 800; ++y) {
    for (int x = 0; x < 1280; ++x) {
      const bool shadow = x >= 256 && x < 1024;
      const std::uint8_t alpha = shadow ? std::uint8_t(255 - (x - 256) / 3) : 0;
      for (const int v : {shadow ? 60 : 255, shadow ? 60 : 0, shadow ? 60 : 255, int(alpha)}) {
        rgba.push_back(std::uint8_t(v));
      }
    }
  }
  const Bytes png = test_support::png_rgba_of(1280, 800, rgba);
  constexpr Colour kWhite{255, 255, 255};
  for (const Fit fit : {Fit::cover, Fit::contain, Fit::stretch}) {
    const Loaded loaded = load(png, fitting(fit, kWhite));
    ASSERT_EQ(loaded.error, "") << fit_name(fit);
    const Picture picture{640, 400, {loaded.rgb.begin(), loaded.rgb.end()}};
    EXPECT_EQ(test_support::pixel_of(picture, 20, 200), (Rgb{255, 255, 255})) << fit_name(fit);
    EXPECT_EQ(test_support::pixel_of(picture, 620, 200), (Rgb{255, 255, 255})) << fit_name(fit);
    int previous = 0;
    for (int x = 140; x < 500; x += 40) {
      const Rgb at = test_support::pixel_of(picture, x, 200);
      EXPECT_TRUE(at.r == at.g && at.g == at.b) << fit_name(fit) << " at " << x << ": " << at;
      EXPECT_GT(at.r, previous) << fit_name(fit) << " at " << x;
      previous = at.r;
    }
  }
}

TEST(LoadPicture, SixteenBitSamplesRoundOneWayInEveryFormat) {
  // (v * 255 + 32767) / 65535: the nearest of the 256 levels.
  struct Case {
    int sample, level;
  };
  const Case cases[] = {{0, 0},       {128, 0},     {129, 1},     {385, 1},     {386, 2},    {0x12FF, 19},
                        {32767, 127}, {32768, 128}, {65406, 254}, {65407, 255}, {65535, 255}};
  // A 640 x 400 PPM and PNG of 16-bit grey-in-RGB samples, the cases along the first row.
  std::string ppm = "P6\n640 400\n65535\n";
  Bytes ppm_file(ppm.begin(), ppm.end());
  std::vector<std::uint16_t> samples(640 * 400 * 3, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (std::size_t c = 0; c < 3; ++c) samples[3 * i + c] = std::uint16_t(cases[i].sample);
  }
  for (const std::uint16_t s : samples) ppm_file.insert(ppm_file.end(), {std::uint8_t(s >> 8), std::uint8_t(s)});
  // The PNG's data is the PPM's samples as they lie, each row behind a filter byte of 0.
  Picture rows{640 * 2, 400, {}};
  rows.rgb.assign(ppm_file.end() - std::ptrdiff_t(samples.size() * 2), ppm_file.end());
  Bytes png = test_support::png_start(640, 400);
  png[24] = 16;  // the bit depth in IHDR, and its CRC anew
  const Bytes ihdr = test_support::png_chunk("IHDR", Bytes(png.begin() + 16, png.begin() + 29));
  png.resize(8);
  png.insert(png.end(), ihdr.begin(), ihdr.end());
  for (const Bytes& chunk :
       {test_support::png_chunk("IDAT", test_support::png_image_data(rows)), test_support::png_chunk("IEND", {})}) {
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  for (const auto& [format, file] : {std::pair{"PPM", ppm_file}, std::pair{"PNG", png}}) {
    const Loaded loaded = load(file);
    ASSERT_EQ(loaded.error, "") << format;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(loaded.rgb[3 * i], cases[i].level) << format << " sample " << cases[i].sample;
      EXPECT_EQ((cases[i].sample * 255 + 32767) / 65535, cases[i].level) << "the table itself";
    }
  }
}

// The file cut a little after the header: its size is known, none of its pixels.
Bytes cut_after_header(const Bytes& file, FileFormat format) {
  std::size_t header = 0;
  const std::string text = test_support::as_text(file);
  switch (format) {
    case FileFormat::jpeg:
      header = text.find("\xFF\xDA") + 20;
      break;
    case FileFormat::png:
      header = text.find("IDAT") + 20;
      break;
    case FileFormat::webp:
      header = 12 + 8 + 40;
      break;
    default:
      header = text.find("255\n") + 4 + 20;
      break;
  }
  return {file.begin(), file.begin() + std::ptrdiff_t(header)};
}

TEST(LoadPicture, AnotherSizeIsRefusedFromTheHeaderBeforeAnyPixel) {
  const Picture picture = scenery(1000, 700);
  struct Case {
    const char* name;
    FileFormat format;
    Bytes file;
    const char* truncated;
  };
  const Case cases[] = {
      {"JPEG", FileFormat::jpeg, test_support::jpeg_of(picture), "truncated JPEG"},
      {"progressive JPEG", FileFormat::jpeg, test_support::progressive_jpeg_of(picture), "truncated JPEG"},
      {"PNG", FileFormat::png, test_support::png_of(picture), "truncated PNG"},
      {"lossy WebP", FileFormat::webp, test_support::webp_of(picture, false), "truncated WebP"},
      {"lossless WebP", FileFormat::webp, test_support::webp_of(picture, true), "truncated WebP"},
      {"PPM", FileFormat::ppm, test_support::ppm_of(picture), "truncated PPM"},
  };
  for (const Case& c : cases) {
    const Bytes cut = cut_after_header(c.file, c.format);
    LoadOptions options;
    options.size_advice = "; fit it";
    EXPECT_EQ(load(cut, options).error, "1000 x 700, expected 640 x 400; fit it") << c.name;
    // With a fit the pixels are wanted, and found missing.
    EXPECT_EQ(load(cut, fitting(Fit::cover)).error, c.truncated) << c.name;
  }
  // Turned on its side by its orientation, a 400 x 640 JPEG is 640 x 400.
  const Bytes sideways = test_support::with_exif_orientation(test_support::jpeg_of(scenery(400, 640)), 6);
  EXPECT_EQ(load(sideways).error, "");
  EXPECT_EQ(load(cut_after_header(sideways, FileFormat::jpeg)).error, "truncated JPEG");
}

TEST(LoadPicture, ShrinkingOnLoadStaysCloseToTheFullDecode) {
  // Large enough to be decoded shrunk under every fit: 2600 x 1700 is at least
  // twice 640 x 400 on both axes.
  const Picture picture = scenery(2600, 1700);
  const Bytes jpeg = test_support::jpeg_of(picture, 90);
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"JPEG", jpeg},
      {"JPEG turned a quarter", test_support::with_exif_orientation(jpeg, 6)},
      {"JPEG turned half round", test_support::with_exif_orientation(jpeg, 3)},
      {"JPEG mirrored about the diagonal", test_support::with_exif_orientation(jpeg, 7)},
      {"lossy WebP", test_support::webp_of(picture, false)},
  };
  for (const Case& c : cases) {
    for (const Fit fit : {Fit::cover, Fit::contain, Fit::stretch}) {
      const std::string name = std::string(c.name) + ", " + fit_name(fit);
      const Loaded shrunk = load(c.file, fitting(fit));
      const Loaded full = load(c.file, fitting(fit, {}, false));
      ASSERT_EQ(shrunk.error, "") << name;
      ASSERT_EQ(full.error, "") << name;
      const Difference d = difference(shrunk.rgb, full.rgb);
      EXPECT_GT(d.psnr, 40) << name;
      EXPECT_LE(d.largest, 24) << name;
      EXPECT_NE(shrunk.rgb, full.rgb) << name << ": the shrunk decode is a decode of its own";
    }
  }
}

TEST(LoadPicture, FromAPathTheMessageNamesTheFile) {
  std::vector<std::uint8_t> rgb(kPictureBytes);
  EXPECT_EQ(load_picture("/no/such/picture.png", {}, rgb), "/no/such/picture.png: No such file or directory");
  const std::string path = ::testing::TempDir() + "rankpic_load_picture_test.jpg";
  for (const auto& [bytes, error] :
       {std::pair{test_support::jpeg_of(scenery(640, 400)), std::string()},
        std::pair{test_support::jpeg_of(scenery(64, 40)), path + ": 64 x 40, expected 640 x 400"},
        std::pair{Bytes{'G', 'I', 'F', '8', '9', 'a'}, path + ": not a PPM, PGM, PNG, JPEG or WebP picture"}}) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    EXPECT_EQ(load_picture(path.c_str(), {}, rgb), error);
  }
  std::vector<std::uint8_t> small(kPictureBytes - 1);
  EXPECT_EQ(load_picture(path.c_str(), {}, small), path + ": a picture takes 768000 bytes, not 767999");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace rankpic
