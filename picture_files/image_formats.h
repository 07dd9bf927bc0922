// Telling a file's format from its first bytes, and reading a picture in any
// of the formats the converter takes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "picture_files/input.h"
#include "picture_files/picture.h"

namespace rankpic {

enum class FileFormat { unknown, ppm, pgm, png, jpeg, webp, stream };

// How many first bytes format_of_content needs.
inline constexpr std::size_t kSignatureBytes = 12;

// The format the first bytes show: "P6" PPM, "P5" PGM, the PNG signature, FF D8
// FF JPEG, "RIFF" and "WEBP" after the size WebP; anything else is unknown
// (a rankpic stream has no magic number, but none begins like these: its
// second byte is always below 0x20).
FileFormat format_of_content(std::span<const std::uint8_t> first);

// The format a name (an extension or an option's value) stands for, in any
// case: ppm, pgm, png, jpg or jpeg, webp, rkp; unknown for anything else.
FileFormat format_named(std::string_view name);

// "PNG", "JPEG", "rankpic stream"...
const char* format_title(FileFormat format);

// Reads a picture in `format`, which must be one of the picture formats, at
// its own size or shrunk as `options` allow, alpha blended over their
// background. load_picture.h brings any picture file to 640 x 400.
std::string read_picture(Input& input, FileFormat format, const ReadLimits& limits, Picture& picture,
                         const DecodeOptions& options = {});

}  // namespace rankpic
