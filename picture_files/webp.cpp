#include "picture_files/webp.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "picture_files/alpha.h"

namespace rankpic {

namespace {

constexpr std::size_t kRiffHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;
// Enough of the image chunk for libwebp to tell the picture's size and kind:
// a lossy frame header takes 10 bytes, a lossless one 5.
constexpr std::size_t kFrameHeaderBytes = 30;
constexpr std::size_t kPieceBytes = 65536;

std::uint32_t little_endian(const std::uint8_t* bytes) {
  return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
         std::uint32_t(bytes[3]) << 24;
}

bool is_tag(const std::uint8_t* header, const char* tag) { return std::memcmp(header, tag, 4) == 0; }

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

struct IncrementalDecoder {
  WebPIDecoder* decoder = nullptr;
  WebPDecoderConfig* config = nullptr;
  ~IncrementalDecoder() {
    if (decoder) WebPIDelete(decoder);
    if (config) WebPFreeDecBuffer(&config->output);
  }
};

// What decoding holds: the picture as it comes out (RGB, or RGBA to be
// blended), and beside it what libwebp holds at the picture's own size, a
// lossless picture's ARGB pixels, an alpha plane and what decoding it takes.
// The compressed data it is given is counted as it comes.
std::uint64_t decoder_bytes(const WebPBitstreamFeatures& features, Size out) {
  const std::uint64_t pixels = std::uint64_t(features.width) * std::uint64_t(features.height);
  std::uint64_t bytes = std::uint64_t(out.width) * out.height * (features.has_alpha ? 4 : 3);
  if (features.format == 2) bytes += pixels * 4;
  if (features.has_alpha) bytes += pixels * 5;
  return bytes;
}

// The size libwebp's scaler brings the picture to as it decodes: as small as
// the options allow on each axis, never larger than the picture.
Size decoded_size(Size own, const DecodeOptions& options) {
  if (!options.least_size) return own;
  const Size least = options.least_size(own);
  return {std::clamp(least.width, 1u, own.width), std::clamp(least.height, 1u, own.height)};
}

std::string read_pixels(Input& input, const ReadLimits& limits, const DecodeOptions& options, Picture& picture) {
  // What libwebp is given: the RIFF header, the VP8X and ALPH chunks, then the
  // image chunk as it is read. Metadata chunks (ICCP, EXIF, XMP, any other)
  // are skipped unread, and nothing after the image chunk is read at all.
  std::vector<std::uint8_t> data(kRiffHeaderBytes);
  if (input.read(data.data(), kRiffHeaderBytes) != kRiffHeaderBytes || !is_tag(data.data(), "RIFF") ||
      !is_tag(data.data() + 8, "WEBP")) {
    return input.why_short("not a WebP picture");
  }
  // The RIFF size counts the bytes after itself.
  const std::uint64_t riff_end = std::uint64_t{little_endian(data.data() + 4)} + 8;
  if (riff_end > limits.max_input_bytes) {
    return "WebP file of " + std::to_string(riff_end) + " bytes, more than the limit of " +
           bytes_in_words(limits.max_input_bytes);
  }
  if (riff_end < kRiffHeaderBytes + kChunkHeaderBytes) return "damaged WebP";

  input.set_limit(std::min(limits.max_input_bytes, limits.max_metadata_bytes), "before the pixels");
  std::uint64_t at = kRiffHeaderBytes;  // where in the file the next chunk starts
  std::uint64_t image_left = 0;         // bytes of the image chunk still to read
  for (bool image = false; !image;) {
    if (at + kChunkHeaderBytes > riff_end) return "damaged WebP: no picture in it";
    std::uint8_t header[kChunkHeaderBytes];
    if (input.read(header, sizeof header) != sizeof header) return input.why_short("truncated WebP");
    const std::uint64_t size = little_endian(header + 4);
    const std::uint64_t padded = size + (size & 1);
    if (at + kChunkHeaderBytes + size > riff_end) return "damaged WebP";
    at += kChunkHeaderBytes + padded;
    // Frames of an animation, whether or not the VP8X chunk says there are any.
    if (is_tag(header, "ANIM") || is_tag(header, "ANMF")) return "animated WebP is not supported";
    image = is_tag(header, "VP8 ") || is_tag(header, "VP8L");
    if (image) {
      data.insert(data.end(), header, header + sizeof header);
      image_left = size;
    } else if (is_tag(header, "VP8X") || is_tag(header, "ALPH")) {
      data.insert(data.end(), header, header + sizeof header);
      const std::size_t payload = data.size();
      input.read_rest(padded, data);
      if (data.size() != payload + padded) return input.why_short("truncated WebP");
      if (is_tag(header, "VP8X") && size >= 10) {
        constexpr std::uint8_t kAnimationFlag = 0x02;
        if (data[payload] & kAnimationFlag) return "animated WebP is not supported";
        // The canvas size, less one, in three bytes each: refused before any frame is read.
        const auto side = [&data](std::size_t offset) {
          return (std::uint64_t{data[offset]} | std::uint64_t{data[offset + 1]} << 8 |
                  std::uint64_t{data[offset + 2]} << 16) +
                 1;
        };
        if (std::string refusal = size_refusal(side(payload + 4), side(payload + 7), limits); !refusal.empty()) {
          return refusal;
        }
      }
    } else {
      std::vector<std::uint8_t> skipped;
      for (std::uint64_t left = padded; left > 0;) {
        skipped.clear();
        input.read_rest(std::min<std::uint64_t>(left, kPieceBytes), skipped);
        if (skipped.empty()) return input.why_short("truncated WebP");
        left -= skipped.size();
      }
    }
  }
  input.set_limit(limits.max_input_bytes, "of input");

  // The frame header first, for the size and kind of the picture.
  std::size_t had = data.size();
  input.read_rest(std::min<std::uint64_t>(image_left, kFrameHeaderBytes), data);
  image_left -= data.size() - had;
  WebPBitstreamFeatures features;
  if (const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features); status != VP8_STATUS_OK) {
    return status == VP8_STATUS_NOT_ENOUGH_DATA ? input.why_short("truncated WebP") : reason(status);
  }
  if (features.has_animation) return "animated WebP is not supported";
  const std::uint64_t width = std::uint64_t(features.width), height = std::uint64_t(features.height);
  if (std::string refusal = size_refusal(width, height, limits); !refusal.empty()) return refusal;
  const char* kind = features.format == 2 ? "lossless WebP" : "WebP";
  const Size out = decoded_size({std::uint32_t(width), std::uint32_t(height)}, options);
  const std::uint64_t held = decoder_bytes(features, out);
  if (std::string refusal = decode_memory_refusal(width, height, held + data.size(), kind, limits); !refusal.empty()) {
    return refusal;
  }

  // With alpha the pixels come as RGBA, blended into RGB in place once complete.
  const std::size_t channels = features.has_alpha ? 4 : 3;
  picture.width = out.width;
  picture.height = out.height;
  picture.had_alpha = features.has_alpha != 0;
  picture.rgb.resize(std::size_t(out.width) * out.height * channels);  // unwritten until the rows come
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return "libwebp version mismatch";
  if (out.width != width || out.height != height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = int(out.width);
    config.options.scaled_height = int(out.height);
  }
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = picture.rgb.data();
  config.output.u.RGBA.stride = int(out.width * channels);
  config.output.u.RGBA.size = picture.rgb.size();
  IncrementalDecoder decoding;
  decoding.config = &config;
  decoding.decoder = WebPIDecode(nullptr, 0, &config);
  if (!decoding.decoder) return "out of memory";
  // Room for the whole image chunk, within what decoding may hold: the pages
  // are only taken as the data comes.
  data.reserve(std::size_t(std::min<std::uint64_t>(data.size() + image_left, limits.max_decode_bytes - held)));
  for (;;) {
    // libwebp reads the data where it lies, and is told each time it grows or moves.
    const VP8StatusCode status = WebPIUpdate(decoding.decoder, data.data(), data.size());
    if (status == VP8_STATUS_OK) {
      if (features.has_alpha) {
        const std::size_t pixels = std::size_t(out.width) * out.height;
        blend_over(picture.rgb.data(), pixels, options.background, picture.rgb.data());
        picture.rgb.resize(pixels * 3);
      }
      return {};
    }
    if (status != VP8_STATUS_SUSPENDED) return reason(status);
    // The picture is not complete yet, and its chunk says it has no more.
    if (image_left == 0) return "damaged WebP: the picture's data ends before the picture";
    had = data.size();
    input.read_rest(std::min<std::uint64_t>(image_left, kPieceBytes), data);
    if (data.size() == had) return input.why_short("truncated WebP");
    image_left -= data.size() - had;
    if (std::string refusal = decode_memory_refusal(width, height, held + data.size(), kind, limits);
        !refusal.empty()) {
      return refusal;
    }
  }
}

}  // namespace

std::string read_webp(Input& input, const ReadLimits& limits, Picture& picture, const DecodeOptions& options) {
  std::string error = read_pixels(input, limits, options, picture);
  if (!error.empty()) picture = {};
  return error;
}

}  // namespace rankpic
