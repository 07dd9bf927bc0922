// The converter's own reading and fitting in the WebAssembly module, so that
// the page brings a picture to 640 x 400 by the very code rankpic-convert runs:
// binary PPM and PGM read by its reader (no browser decodes them), and every
// picture of another size fitted by its fit_picture (stb_image_resize in
// linear light). PNG, JPEG and WebP come decoded by the browser, which has
// their decoders; the page blends their alpha over black before they come here.
//
// Each function writes a 640 x 400 RGBA picture (alpha 255) at `rgba_out`,
// and the picture's own width and height at `own_size` as far as it read
// them, and returns null, or the reason it could not, as rankpic-convert words it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "picture_files/fit.h"
#include "picture_files/input.h"
#include "picture_files/netpbm.h"
#include "picture_files/picture.h"

namespace rankpic {

// The converter reads through file_io.cpp's waiting reads, made for
// non-blocking pipes; the module reads a file already in memory, which never waits.
std::size_t fread_waiting(void* buffer, std::size_t size, std::FILE* file) { return std::fread(buffer, 1, size, file); }
int getc_waiting(std::FILE* file) { return std::getc(file); }

}  // namespace rankpic

namespace {

constexpr std::uint32_t kWidth = RANKPIC_WIDTH, kHeight = RANKPIC_HEIGHT;

// The last reason, kept for the caller to read before the next call.
std::string last_error;

const char* failed(std::string reason) {
  last_error = std::move(reason);
  return last_error.c_str();
}

// -1 for none, else the order of rankpic-convert's --fit names.
std::optional<rankpic::Fit> fit_of(int code) {
  switch (code) {
    case 0:
      return rankpic::Fit::cover;
    case 1:
      return rankpic::Fit::contain;
    case 2:
      return rankpic::Fit::stretch;
    default:
      return std::nullopt;
  }
}

std::string wrong_size(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + ", expected " + std::to_string(kWidth) + " x " +
         std::to_string(kHeight);
}

// The picture at 640 x 400, as rankpic-convert brings it there: kept as it is
// at that size, fitted at any other if a fit is given, refused if not.
const char* to_rgba(const rankpic::Picture& picture, std::optional<rankpic::Fit> fit, std::uint32_t background,
                    std::uint8_t* rgba_out) {
  rankpic::Picture fitted;
  const rankpic::Picture* result = &picture;
  if (picture.width != kWidth || picture.height != kHeight) {
    if (!fit) return failed(wrong_size(picture.width, picture.height));
    const rankpic::Colour colour{std::uint8_t(background >> 16), std::uint8_t(background >> 8),
                                 std::uint8_t(background)};
    if (std::string error = rankpic::fit_picture(picture, *fit, colour, kWidth, kHeight, fitted); !error.empty()) {
      return failed(error);
    }
    result = &fitted;
  }
  const std::uint8_t* rgb = result->rgb.data();
  for (std::size_t i = 0; i < std::size_t(kWidth) * kHeight; ++i) {
    rgba_out[4 * i] = rgb[3 * i];
    rgba_out[4 * i + 1] = rgb[3 * i + 1];
    rgba_out[4 * i + 2] = rgb[3 * i + 2];
    rgba_out[4 * i + 3] = 255;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// A binary PPM or PGM file of `size` bytes at `file`, read as rankpic-convert
// reads one; `fit` -1 (none), 0 cover, 1 contain, 2 stretch; `background`
// 0xRRGGBB, what contain pads with.
const char* rankpic_web_read_netpbm(const std::uint8_t* file, std::size_t size, int fit, std::uint32_t background,
                                    std::uint8_t* rgba_out, std::uint32_t* own_size) {
  own_size[0] = own_size[1] = 0;
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(file), size, "rb");
  if (!stream) return failed("out of memory");
  const std::optional<rankpic::Fit> chosen = fit_of(fit);
  // Without a fit another size is refused from the header, before any pixel.
  const auto check_size = [&chosen, own_size](std::uint32_t width, std::uint32_t height) {
    own_size[0] = width;
    own_size[1] = height;
    return chosen || (width == kWidth && height == kHeight) ? std::string() : wrong_size(width, height);
  };
  rankpic::ReadLimits limits;
  limits.check_size = rankpic::SizeCheck(check_size);
  rankpic::Input input(stream, limits.max_input_bytes);
  rankpic::Picture picture;
  std::string error = rankpic::read_netpbm(input, limits, picture);
  std::fclose(stream);
  if (!error.empty()) return failed(error);
  return to_rgba(picture, chosen, background, rgba_out);
}

// A picture the browser decoded, `width` x `height` RGBA whose alpha is
// already blended (ignored here), brought to 640 x 400 as above.
const char* rankpic_web_fit_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, int fit,
                                 std::uint32_t background, std::uint8_t* rgba_out, std::uint32_t* own_size) {
  own_size[0] = width;
  own_size[1] = height;
  rankpic::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.resize(std::size_t(width) * height * 3);
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    std::memcpy(&picture.rgb[3 * i], &rgba[4 * i], 3);
  }
  return to_rgba(picture, fit_of(fit), background, rgba_out);
}

}  // extern "C"
