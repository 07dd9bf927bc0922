// The one way a picture file becomes a picture for the codec: 640 x 400 8-bit
// RGB, whatever the file. The converter reads every input through it, and so
// should anything else that takes picture files (a binding calls the FILE* or
// path form), so that every surface reads, turns, blends and fits alike.
//
// In order, all as the picture is decoded, with no second copy of it:
//  - the format comes from the file's first bytes, never from its name
//    (image_formats.h); a file that shows none is read as the caller says;
//  - the size is checked from the header, before any pixel is decoded: the
//    limits, and without a fit exactly 640 x 400;
//  - with a fit, a JPEG or WebP much larger than 640 x 400 is decoded shrunk,
//    to no less than twice what the fit makes of it on each axis
//    (least_decode_size in fit.h), which costs a fraction of the full decode;
//  - a JPEG is turned upright by its EXIF orientation (the shrinking counts
//    on the upright size);
//  - alpha is blended over the background (alpha.h);
//  - 16-bit samples are rounded to 8 bits, (v * 255 + 32767) / 65535;
//  - the picture is fitted to 640 x 400 (fit.h) unless it has that size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "picture_files/fit.h"
#include "picture_files/image_formats.h"
#include "picture_files/input.h"
#include "picture_files/picture.h"

namespace rankpic {

struct LoadOptions {
  // How a picture of another size is brought to 640 x 400; none refuses it.
  std::optional<Fit> fit;
  // What alpha is blended over and --fit contain pads with: black unless told.
  Colour background;
  // What a file whose first bytes show no picture format is read as:
  // unknown refuses it; FileFormat::stream decodes it as a rankpic stream
  // (which has no signature); a picture format reads it as that, and its
  // reader says what is wrong.
  FileFormat otherwise = FileFormat::unknown;
  // With `otherwise` a stream taken for want of any other word: one that does
  // not decode is then no known format at all rather than a damaged stream.
  bool stream_guessed = false;
  // Whether a JPEG or WebP may be decoded shrunk before it is fitted. Off
  // only to compare with the full decode.
  bool shrink_on_load = true;
  // Words put after the refusal of a picture of another size when no fit is
  // given, saying how to ask for one ("; give --fit cover, contain or stretch").
  std::string size_advice;
};

// What was read, beside the pixels.
struct LoadedFile {
  FileFormat format = FileFormat::unknown;  // stream for a rankpic stream
  bool had_alpha = false;                   // blended over the background
};

// Reads `input` into `rgb`, which must hold exactly kPictureBytes (640 x 400
// RGB, rows top to bottom). Returns an empty string on success, or what is
// wrong in one line, without the file's name. `limits` bounds the reading as
// for every reader (picture.h); its check_size, if any, is asked as well.
// After a failure `rgb` holds unspecified values.
std::string load_picture(Input& input, const LoadOptions& options, const ReadLimits& limits,
                         std::span<std::uint8_t> rgb, LoadedFile* loaded = nullptr);

// The same from an open file, read from where it stands and not closed here.
std::string load_picture(std::FILE* file, const LoadOptions& options, std::span<std::uint8_t> rgb,
                         const ReadLimits& limits = {}, LoadedFile* loaded = nullptr);

// The same from a file named by `path`; the message names it ("photo.jpg:
// truncated JPEG").
std::string load_picture(const char* path, const LoadOptions& options, std::span<std::uint8_t> rgb,
                         const ReadLimits& limits = {}, LoadedFile* loaded = nullptr);

}  // namespace rankpic
