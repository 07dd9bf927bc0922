#include "picture_files/load_picture.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "rankpic/rankpic.hpp"

namespace rankpic {

namespace {

constexpr Size kTarget{std::uint32_t(kPictureWidth), std::uint32_t(kPictureHeight)};

std::string decode_stream(Input& input, const LoadOptions& options, std::span<std::uint8_t> rgb) {
  // Read no further than the longest stream; what follows it is ignored, as
  // by the rankpic program.
  std::vector<std::uint8_t> bytes;
  input.read_rest(kMaxStreamBytes, bytes);
  if (std::string error = input.read_error(); !error.empty()) return error;
  if (Result<void> decoded = decode_into(bytes, rgb); !decoded) {
    // Taken for a stream only for want of a signature: the decoder's words
    // would suggest a damaged stream where most likely there never was one.
    return options.stream_guessed ? "not a PPM, PGM, PNG, JPEG or WebP picture, nor a rankpic stream"
                                  : decoded.error().message;
  }
  return {};
}

std::string load_picture_file(Input& input, FileFormat format, const LoadOptions& options, const ReadLimits& limits,
                              std::span<std::uint8_t> rgb, LoadedFile& loaded) {
  const auto wrong_size = [&options](std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + ", expected " + std::to_string(kTarget.width) +
           " x " + std::to_string(kTarget.height) + options.size_advice;
  };
  // Without a fit any other size is refused from the header, before a pixel
  // is decoded.
  const auto check_size = [&](std::uint32_t width, std::uint32_t height) {
    if (!options.fit && Size{width, height} != kTarget) return wrong_size(width, height);
    return limits.check_size ? limits.check_size(width, height) : std::string();
  };
  ReadLimits bounded = limits;
  bounded.check_size = SizeCheck(check_size);
  DecodeOptions decode;
  decode.background = options.background;
  if (options.fit && options.shrink_on_load) {
    decode.least_size = [fit = *options.fit](Size own) { return least_decode_size(fit, own, kTarget); };
    // What cover cuts off need not be decoded at all.
    if (*options.fit == Fit::cover) decode.used_part = [](Size whole) { return cover_used_part(whole, kTarget); };
  }

  Picture picture;
  if (std::string error = read_picture(input, format, bounded, picture, decode); !error.empty()) return error;
  loaded.had_alpha = picture.had_alpha;
  // Kept as it is only when it is the whole picture: a part that happens to
  // have the target's size is still a part.
  if (picture.whole.width == 0 && Size{picture.width, picture.height} == kTarget) {
    std::copy(picture.rgb.begin(), picture.rgb.end(), rgb.begin());
    return {};
  }
  if (!options.fit) return wrong_size(picture.width, picture.height);
  return fit_picture_into(picture, *options.fit, options.background, kTarget.width, kTarget.height, rgb);
}

}  // namespace

std::string load_picture(Input& input, const LoadOptions& options, const ReadLimits& limits,
                         std::span<std::uint8_t> rgb, LoadedFile* loaded) {
  if (rgb.size() != kPictureBytes) {
    return "a picture takes " + std::to_string(kPictureBytes) + " bytes, not " + std::to_string(rgb.size());
  }
  LoadedFile file;
  // The content first; the caller's word only where it shows nothing.
  file.format = format_of_content(input.peek(kSignatureBytes));
  if (file.format == FileFormat::unknown) file.format = options.otherwise;
  std::string error;
  switch (file.format) {
    case FileFormat::unknown:
      error = input.read_error();
      if (error.empty()) error = "not a PPM, PGM, PNG, JPEG or WebP picture";
      break;
    case FileFormat::stream:
      error = decode_stream(input, options, rgb);
      break;
    default:
      error = load_picture_file(input, file.format, options, limits, rgb, file);
      break;
  }
  if (loaded) *loaded = file;
  return error;
}

std::string load_picture(std::FILE* file, const LoadOptions& options, std::span<std::uint8_t> rgb,
                         const ReadLimits& limits, LoadedFile* loaded) {
  Input input(file, limits.max_input_bytes);
  return load_picture(input, options, limits, rgb, loaded);
}

std::string load_picture(const char* path, const LoadOptions& options, std::span<std::uint8_t> rgb,
                         const ReadLimits& limits, LoadedFile* loaded) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return std::string(path) + ": " + std::strerror(errno);
  std::string error = load_picture(file, options, rgb, limits, loaded);
  std::fclose(file);
  if (!error.empty()) error = std::string(path) + ": " + error;
  return error;
}

}  // namespace rankpic
