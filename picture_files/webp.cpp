#include "picture_files/webp.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>

namespace rankpic {

namespace {

constexpr std::size_t kRiffHeaderBytes = 12;
// Enough for the headers that give the size: the first chunk's header and the
// frame header or VP8X chunk after it.
constexpr std::size_t kFeatureBytes = 64;

std::uint32_t little_endian(const std::uint8_t* bytes) {
  return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
         std::uint32_t(bytes[3]) << 24;
}

std::string reason(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "WebP feature not supported";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "truncated WebP";
    default:
      return "damaged WebP";
  }
}

}  // namespace

std::string read_webp(Input& input, const ReadLimits& limits, Picture& picture) {
  std::vector<std::uint8_t> file(kRiffHeaderBytes);
  const std::size_t got = input.read(file.data(), kRiffHeaderBytes);
  if (got != kRiffHeaderBytes || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WEBP", 4) != 0) {
    return input.why_short("not a WebP picture");
  }
  // The RIFF size counts the bytes after itself.
  const std::uint64_t size = std::uint64_t{little_endian(file.data() + 4)} + 8;
  if (size > limits.max_input_bytes) {
    return "WebP file of " + std::to_string(size) + " bytes, more than the limit of " +
           bytes_in_words(limits.max_input_bytes);
  }
  if (size < kRiffHeaderBytes + 8) return "damaged WebP";
  input.read_rest(std::min<std::uint64_t>(kFeatureBytes, size) - kRiffHeaderBytes, file);

  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) {
    return status == VP8_STATUS_NOT_ENOUGH_DATA ? input.why_short("truncated WebP") : reason(status);
  }
  if (std::string refusal = size_refusal(std::uint64_t(features.width), std::uint64_t(features.height), limits);
      !refusal.empty()) {
    return refusal;
  }
  if (features.has_animation) return "animated WebP is not supported";

  // The buffer grows as the bytes come, so a size the file does not hold is
  // never allocated.
  input.read_rest(size - file.size(), file);
  if (file.size() != size) return input.why_short("truncated WebP");

  picture.width = std::uint32_t(features.width);
  picture.height = std::uint32_t(features.height);
  picture.rgb.assign(std::size_t(picture.width) * picture.height * 3, 0);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return "libwebp version mismatch";
  config.output.colorspace = MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = picture.rgb.data();
  config.output.u.RGBA.stride = int(picture.width * 3);
  config.output.u.RGBA.size = picture.rgb.size();
  const VP8StatusCode decoded = WebPDecode(file.data(), file.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (decoded != VP8_STATUS_OK) {
    picture = {};
    return reason(decoded);
  }
  return {};
}

}  // namespace rankpic
