/*
 * Brings a Picture to a target width and height by cover, contain or stretch; each case ends in a
 * single call to resample, a region resize by stb_image_resize that picks its filter per axis.
 * fit_picture sizes the output Picture and passes its bytes to fit_picture_into, which does the
 * work in a buffer the caller holds. cover_used_part and least_decode_size let a reader decode
 * less: the first gives the rows and columns cover samples plus the filter's reach, the second the
 * smallest decode size that still leaves about twice the target's pixels.
 */
#include "picture_files/fit.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace rankpic {

namespace {

// A scale below 1 means the axis shrinks: 4000 pixels to 1000 gives 0.25 and Mitchell, while 500
// to 1000 gives 2 and Catmull-Rom.
stbir_filter filter_for(double scale) { return scale < 1 ? STBIR_FILTER_MITCHELL : STBIR_FILTER_CATMULLROM; }

// Resamples the part of `picture` between the fractions s0..s1 across and
// t0..t1 down into a width x height area at `out`, rows `out_stride` apart.
bool resample(const Picture& picture, double s0, double t0, double s1, double t1, std::uint8_t* out,
              std::uint32_t width, std::uint32_t height, std::size_t out_stride) {
  // Target pixels per source pixel over the sampled span: the fractions 0.25..0.75 of a 2000-wide
  // picture brought to 500 give 500 / 1000 = 0.5.
  const double scale_x = width / ((s1 - s0) * picture.width);
  const double scale_y = height / ((t1 - t0) * picture.height);
  // Source rows are packed RGB, so their stride is width * 3. stbir returns 1 on success, and any
  // other result makes fit_picture_into report out of memory.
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
  // Each pair of hex digits makes one channel: "#1a2B3c" gives 1*16+10 = 26, 2*16+11 = 43 and
  // 3*16+12 = 60.
  if (name.size() == 7 && name[0] == '#') {
    int values[6];
    for (int i = 0; i < 6; ++i) {
      values[i] = hex(name[std::size_t(i) + 1]);
      if (values[i] < 0) return std::nullopt;
    }
    return Colour{std::uint8_t(values[0] * 16 + values[1]), std::uint8_t(values[2] * 16 + values[3]),
                  std::uint8_t(values[4] * 16 + values[5])};
  }
  // Names are matched exactly, so "Black" or "RED" find nothing here.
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
  fitted.had_alpha = picture.had_alpha;
  fitted.rgb.resize(std::size_t(width) * height * 3);  // every byte written below
  std::string error = fit_picture_into(picture, fit, background, width, height, fitted.rgb);
  // On failure the output is reset to an empty Picture, so no size is left paired with
  // half-written pixels.
  if (!error.empty()) fitted = {};
  return error;
}

std::string fit_picture_into(const Picture& picture, Fit fit, Colour background, std::uint32_t width,
                             std::uint32_t height, std::span<std::uint8_t> out) {
  if (out.size() != std::size_t(width) * height * 3) return "fitted picture's buffer of the wrong size";
  // This runs before the check for a part, so a part that already has the target's size is copied
  // unchanged.
  if (picture.width == width && picture.height == height) {
    std::copy(picture.rgb.begin(), picture.rgb.end(), out.begin());
    return {};
  }
  // A part of a picture (Picture::whole) is fitted as its whole would be, which only cover can.
  const bool part = picture.whole.width > 0;
  if (part && fit != Fit::cover) return "only --fit cover takes a part of a picture";
  const double across = double(width) / picture.width, down = double(height) / picture.height;
  bool done = false;
  switch (fit) {
    case Fit::stretch:
      done = resample(picture, 0, 0, 1, 1, out.data(), width, height, std::size_t(width) * 3);
      break;
    case Fit::cover: {
      // The part of the whole picture, centred, that has the target's
      // proportions, as fractions of the pixels at hand.
      const Size whole = part ? picture.whole : Size{picture.width, picture.height};
      // Example: a whole of 4000x3000 covering 1000x1000 gives scale max(0.25, 0.333) = 0.333,
      // part_w 0.75 and part_h 1, so columns 0.125..0.875 are sampled.
      const double scale = std::max(double(width) / whole.width, double(height) / whole.height);
      const double part_w = std::min(1.0, width / (scale * whole.width));
      const double part_h = std::min(1.0, height / (scale * whole.height));
      if (!part) {
        done = resample(picture, (1 - part_w) / 2, (1 - part_h) / 2, (1 + part_w) / 2, (1 + part_h) / 2, out.data(),
                        width, height, std::size_t(width) * 3);
        break;
      }
      // The centred span is turned into pixels of the whole, shifted by the part's offset, and
      // then divided by the part's own size into fractions of the pixels at hand.
      const double left = (1 - part_w) / 2 * whole.width - picture.left;
      const double top = (1 - part_h) / 2 * whole.height - picture.top;
      const double right = (1 + part_w) / 2 * whole.width - picture.left;
      const double bottom = (1 + part_h) / 2 * whole.height - picture.top;
      done = resample(picture, left / picture.width, top / picture.height, right / picture.width,
                      bottom / picture.height, out.data(), width, height, std::size_t(width) * 3);
      break;
    }
    case Fit::contain: {
      const double scale = std::min(across, down);
      // Example: 4000x3000 contained in 1000x1000 gives scale 0.25 and an inner area of 1000x750,
      // drawn at top 125 and left 0 over the background filled first. The clamp keeps at least one
      // pixel on each axis.
      const auto inner_w = std::uint32_t(std::clamp(std::lround(picture.width * scale), 1L, long(width)));
      const auto inner_h = std::uint32_t(std::clamp(std::lround(picture.height * scale), 1L, long(height)));
      for (std::size_t i = 0; i < out.size(); i += 3) {
        out[i] = background.r;
        out[i + 1] = background.g;
        out[i + 2] = background.b;
      }
      const std::size_t left = (width - inner_w) / 2, top = (height - inner_h) / 2;
      done = resample(picture, 0, 0, 1, 1, out.data() + (top * width + left) * 3, inner_w, inner_h,
                      std::size_t(width) * 3);
      break;
    }
  }
  return done ? std::string() : std::string("out of memory");
}

Region cover_used_part(Size whole, Size target) {
  const double scale = std::max(double(target.width) / whole.width, double(target.height) / whole.height);
  const double part_w = std::min(1.0, target.width / (scale * whole.width));
  const double part_h = std::min(1.0, target.height / (scale * whole.height));
  // The filters reach two of the target's pixels to either side.
  const double margin = std::ceil(2 / scale) + 2;
  // Edges are floored and ceiled outward and kept within 0..side, so the region never leaves the
  // picture.
  const auto from = [margin](double fraction, std::uint32_t side) {
    return std::uint32_t(std::max(0.0, std::floor(fraction * side - margin)));
  };
  const auto to = [margin](double fraction, std::uint32_t side) {
    return std::uint32_t(std::min(double(side), std::ceil(fraction * side + margin)));
  };
  return {from((1 - part_w) / 2, whole.width), from((1 - part_h) / 2, whole.height), to((1 + part_w) / 2, whole.width),
          to((1 + part_h) / 2, whole.height)};
}

Size least_decode_size(Fit fit, Size own, Size target) {
  // Returning early on a zero side keeps the divisions by w and h below from dividing by zero.
  if (own == target || own.width == 0 || own.height == 0) return own;
  const std::uint64_t w = own.width, h = own.height, tw = target.width, th = target.height;
  const auto ceil_div = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
  Size least{std::uint32_t(2 * tw), std::uint32_t(2 * th)};
  if (fit != Fit::stretch) {
    // The axis whose ratio the fit's scale is: the larger for cover, the
    // smaller for contain; the other axis follows in proportion.
    const bool by_width = (tw * h >= th * w) == (fit == Fit::cover);
    least = by_width ? Size{std::uint32_t(2 * tw), std::uint32_t(std::min<std::uint64_t>(h, ceil_div(2 * tw * h, w)))}
                     : Size{std::uint32_t(std::min<std::uint64_t>(w, ceil_div(2 * th * w, h))), std::uint32_t(2 * th)};
  }
  // Clamped to own, so a decode is never asked to enlarge.
  return {std::min(least.width, own.width), std::min(least.height, own.height)};
}

}  // namespace rankpic
