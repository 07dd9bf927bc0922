#include "picture_files/fit.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace rankpic {

namespace {

stbir_filter filter_for(double scale) { return scale < 1 ? STBIR_FILTER_MITCHELL : STBIR_FILTER_CATMULLROM; }

// Resamples the part of `picture` between the fractions s0..s1 across and
// t0..t1 down into a width x height area at `out`, rows `out_stride` apart.
bool resample(const Picture& picture, double s0, double t0, double s1, double t1, std::uint8_t* out,
              std::uint32_t width, std::uint32_t height, std::size_t out_stride) {
  const double scale_x = width / ((s1 - s0) * picture.width);
  const double scale_y = height / ((t1 - t0) * picture.height);
  return stbir_resize_region(picture.rgb.data(), int(picture.width), int(picture.height), int(picture.width * 3), out,
                             int(width), int(height), int(out_stride), STBIR_TYPE_UINT8, 3, STBIR_ALPHA_CHANNEL_NONE, 0,
                             STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, filter_for(scale_x), filter_for(scale_y),
                             STBIR_COLORSPACE_SRGB, nullptr, float(s0), float(t0), float(s1), float(t1)) == 1;
}

}  // namespace

std::optional<Fit> fit_named(std::string_view name) {
  if (name == "cover") return Fit::cover;
  if (name == "contain") return Fit::contain;
  if (name == "stretch") return Fit::stretch;
  return std::nullopt;
}

std::optional<Colour> colour_named(std::string_view name) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (name.size() == 7 && name[0] == '#') {
    int values[6];
    for (int i = 0; i < 6; ++i) {
      values[i] = hex(name[std::size_t(i) + 1]);
      if (values[i] < 0) return std::nullopt;
    }
    return Colour{std::uint8_t(values[0] * 16 + values[1]), std::uint8_t(values[2] * 16 + values[3]),
                  std::uint8_t(values[4] * 16 + values[5])};
  }
  static constexpr std::pair<std::string_view, Colour> kNamed[] = {
      {"black", {0, 0, 0}},    {"white", {255, 255, 255}}, {"grey", {128, 128, 128}}, {"gray", {128, 128, 128}},
      {"red", {255, 0, 0}},    {"green", {0, 128, 0}},     {"blue", {0, 0, 255}},     {"yellow", {255, 255, 0}},
      {"cyan", {0, 255, 255}}, {"magenta", {255, 0, 255}},
  };
  for (const auto& [known, colour] : kNamed) {
    if (name == known) return colour;
  }
  return std::nullopt;
}

std::string fit_picture(const Picture& picture, Fit fit, Colour background, std::uint32_t width, std::uint32_t height,
                        Picture& fitted) {
  fitted.width = width;
  fitted.height = height;
  if (picture.width == width && picture.height == height) {
    fitted.rgb = picture.rgb;
    return {};
  }
  fitted.rgb.assign(std::size_t(width) * height * 3, 0);
  const double across = double(width) / picture.width, down = double(height) / picture.height;
  bool done = false;
  switch (fit) {
    case Fit::stretch:
      done = resample(picture, 0, 0, 1, 1, fitted.rgb.data(), width, height, std::size_t(width) * 3);
      break;
    case Fit::cover: {
      // The part of the picture, centred, that has the target's proportions.
      const double scale = std::max(across, down);
      const double part_w = std::min(1.0, width / (scale * picture.width));
      const double part_h = std::min(1.0, height / (scale * picture.height));
      done = resample(picture, (1 - part_w) / 2, (1 - part_h) / 2, (1 + part_w) / 2, (1 + part_h) / 2,
                      fitted.rgb.data(), width, height, std::size_t(width) * 3);
      break;
    }
    case Fit::contain: {
      const double scale = std::min(across, down);
      const auto inner_w = std::uint32_t(std::clamp(std::lround(picture.width * scale), 1L, long(width)));
      const auto inner_h = std::uint32_t(std::clamp(std::lround(picture.height * scale), 1L, long(height)));
      for (std::size_t i = 0; i < fitted.rgb.size(); i += 3) {
        fitted.rgb[i] = background.r;
        fitted.rgb[i + 1] = background.g;
        fitted.rgb[i + 2] = background.b;
      }
      const std::size_t left = (width - inner_w) / 2, top = (height - inner_h) / 2;
      done = resample(picture, 0, 0, 1, 1, fitted.rgb.data() + (top * width + left) * 3, inner_w, inner_h,
                      std::size_t(width) * 3);
      break;
    }
  }
  if (!done) {
    fitted = {};
    return "out of memory";
  }
  return {};
}

}  // namespace rankpic
