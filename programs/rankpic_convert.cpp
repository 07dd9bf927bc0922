// rankpic-convert [OPTIONS] INPUT OUTPUT   converts between pictures and streams
// rankpic-convert [--from FORMAT] --compare A B   measures how far two pictures differ
//
// An input's format comes from its first bytes, and only where they show none
// from --from or the file name's extension; an output's from --to or the
// extension. "-" is standard input or output. Output goes through a temporary
// file renamed over the target, as in the rankpic program, so a failure leaves
// an existing file as it was; a device or pipe is written where it stands. Failures print one line naming the file; the
// exit status is 1 for a failure and 2 for a wrong command line, an option
// that has no effect in what was asked included.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "picture_files/difference.h"
#include "picture_files/file_io.h"
#include "picture_files/fit.h"
#include "picture_files/image_formats.h"
#include "picture_files/input.h"
#include "picture_files/jpeg.h"
#include "picture_files/load_picture.h"
#include "picture_files/png.h"
#include "picture_files/ppm.h"
#include "rankpic/rankpic.hpp"

namespace {

using namespace rankpic;

constexpr char kUsage[] =
    "Usage: rankpic-convert [OPTIONS] INPUT OUTPUT\n"
    "       rankpic-convert [--from FORMAT] --compare A B\n"
    "\n"
    "Converts between pictures and rankpic streams of 640 x 400. A picture to a\n"
    "stream compresses, a stream to a picture expands, a picture to a picture\n"
    "changes only the file format. \"-\" is standard input or output.\n"
    "\n"
    "Input: binary PPM (P6) and PGM (P5), PNG, JPEG (turned upright by its EXIF\n"
    "orientation), WebP, or a rankpic stream (.rkp, the bytes rankpic writes to\n"
    "\"a\"). The format is told from the first bytes; only where they show none\n"
    "do --from and then the extension name it, and anything else is read as a\n"
    "stream. Output: .rkp, .png, .ppm, or .jpg (.jpeg), from the extension or --to.\n"
    "\n"
    "Options:\n"
    "  --from FORMAT     the format of an input whose first bytes do not show it:\n"
    "                    ppm, pgm, png, jpeg, webp or rkp\n"
    "  --to FORMAT       the format of OUTPUT: rkp, png, ppm or jpeg\n"
    "  --encoder ENCODER the encoder of a stream output: quality (the default),\n"
    "                    closer to the original picture with no colour cast, or\n"
    "                    standard, the very bytes the rankpic program writes and\n"
    "                    the fastest; every rankpic decoder reads both\n"
    "  --quality         the same as --encoder quality\n"
    "  --jpeg-quality N  the quality of a JPEG output, 1 to 100 (default 90)\n"
    "  --fit MODE        bring a picture of another size to 640 x 400: cover (fill\n"
    "                    it, the overhang at the edges cut off), contain (fit\n"
    "                    inside, padded with the background) or stretch\n"
    "  --background COLOUR  what alpha is blended over and --fit contain pads with:\n"
    "                    #rrggbb, black (the default), white, grey, red, green,\n"
    "                    blue, yellow, cyan or magenta\n"
    "  --compare A B     print the PSNR and the largest per-channel error between\n"
    "                    two 640 x 400 pictures (a stream is expanded first)\n"
    "  --help            print this text\n"
    "  --version         print the version\n"
    "\n"
    "An option that has no effect in what is asked is refused: --encoder (or\n"
    "--quality) without a stream output, --jpeg-quality without a JPEG output,\n"
    "--fit with a stream input, --background without --fit contain on a picture\n"
    "without alpha, and --to, --encoder, --jpeg-quality, --fit and --background\n"
    "with --compare.\n"
    "\n"
    "Pictures are read as 8-bit RGB: grey is spread to three channels, alpha is\n"
    "blended over the background, colour profiles are ignored. A JPEG or WebP much\n"
    "larger than 640 x 400 is decoded shrunk, to twice what --fit makes of it. A\n"
    "picture may have up to 100 megapixels and 65500 pixels a side, a file up to\n"
    "1 GiB. Exit status: 0 on success, 1 on a failure, 2 for a wrong command line.\n";

constexpr int kDefaultJpegQuality = 90;

// What follows the last dot of the file name, without the dot; empty if none.
std::string extension_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

struct Failure {
  int exit_code;
  std::string message;  // the whole line without the program name
};

struct Options {
  FileFormat from = FileFormat::unknown, to = FileFormat::unknown;
  bool compare = false, help = false, version = false;
  std::optional<Encoder> encoder;
  std::string encoder_option;  // as given, "--encoder" or "--quality", for the messages
  std::optional<int> jpeg_quality;
  std::optional<Fit> fit;
  std::optional<Colour> background;
  std::vector<std::string> files;
};

bool is_standard(const std::string& name) { return name == "-"; }
std::string shown_input(const std::string& name) { return is_standard(name) ? "standard input" : name; }
std::string shown_output(const std::string& name) { return is_standard(name) ? "standard output" : name; }

// Reads the input, a picture or a stream (expanded), into `loaded` at 640 x
// 400 through the one pipeline every picture file goes through
// (load_picture.h), bringing a picture of another size there if `may_fit` and
// --fit allow. `refuse_stream` says why a stream input is wrong, if it is: a
// command line that does not suit the file (exit code 2).
std::optional<Failure> load(const std::string& name, const Options& options, bool may_fit, const char* refuse_stream,
                            Picture& loaded) {
  if (name.empty()) return Failure{2, "empty file name"};
  std::FILE* file = is_standard(name) ? stdin : std::fopen(name.c_str(), "rb");
  if (!file) return Failure{1, name + ": " + std::strerror(errno)};
  const ReadLimits limits;
  Input input(file, limits.max_input_bytes);
  LoadOptions load;
  if (may_fit) {
    load.fit = options.fit;
    load.size_advice = "; give --fit cover, contain or stretch";
  }
  load.background = options.background.value_or(Colour{});
  // The content first; a name only where the content shows nothing, and
  // anything else is taken for a stream.
  if (format_of_content(input.peek(kSignatureBytes)) == FileFormat::unknown) {
    load.otherwise = options.from != FileFormat::unknown ? options.from : format_named(extension_of(name));
    if (load.otherwise == FileFormat::unknown) {
      load.otherwise = FileFormat::stream;
      load.stream_guessed = true;
    }
  }

  std::optional<Failure> failure;
  // A name that says "stream" is taken at its word; anything else is only
  // taken for one once it decodes as one.
  if (refuse_stream && load.otherwise == FileFormat::stream && !load.stream_guessed) {
    failure = Failure{2, refuse_stream};
  } else {
    loaded.width = kPictureWidth;
    loaded.height = kPictureHeight;
    loaded.rgb.resize(kPictureBytes);
    LoadedFile read;
    if (std::string error = load_picture(input, load, limits, loaded.rgb, &read); !error.empty()) {
      failure = Failure{1, shown_input(name) + ": " + error};
    } else if (read.format == FileFormat::stream && refuse_stream) {
      failure = Failure{2, refuse_stream};
    }
    loaded.had_alpha = read.had_alpha;
  }
  if (!is_standard(name)) std::fclose(file);
  return failure;
}

std::string store(const std::string& name, std::span<const std::uint8_t> bytes) {
  const std::string error = is_standard(name) ? write_standard_output(bytes) : replace_file(name, bytes);
  if (!error.empty()) return shown_output(name) + ": " + error;
  return {};
}

std::optional<Encoder> encoder_named(const std::string& name) {
  if (name == "quality") return Encoder::quality;
  if (name == "standard") return Encoder::standard;
  return std::nullopt;
}

// --encoder and --quality name one choice: given twice, they must agree.
std::string choose_encoder(Options& options, Encoder encoder, const std::string& option) {
  if (options.encoder && *options.encoder != encoder)
    return "--encoder standard and --encoder quality (or --quality) both given";
  options.encoder = encoder;
  options.encoder_option = option;
  return {};
}

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
// Returns false if `arg` is not that option.
bool option_value(const std::string& arg, const char* option, int argc, char** argv, int& i,
                  std::optional<std::string>& value) {
  const std::string name = option;
  if (arg == name) {
    value = i + 1 < argc ? std::optional<std::string>(argv[++i]) : std::nullopt;
    return true;
  }
  if (arg.rfind(name + "=", 0) == 0) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

// Reads the command line; returns the usage error, or an empty string.
std::string parse(int argc, char** argv, Options& options) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_files || arg == "-" || arg.rfind("--", 0) != 0) {
      if (!only_files && arg.size() > 1 && arg[0] == '-') return "unknown option " + arg;
      options.files.push_back(arg);
      continue;
    }
    std::optional<std::string> value;
    if (arg == "--") {
      only_files = true;
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--quality") {
      if (std::string e = choose_encoder(options, Encoder::quality, arg); !e.empty()) return e;
    } else if (arg == "--compare") {
      options.compare = true;
    } else if (option_value(arg, "--encoder", argc, argv, i, value)) {
      const std::optional<Encoder> encoder = encoder_named(value.value_or(""));
      if (!encoder) return "--encoder needs quality or standard";
      if (std::string e = choose_encoder(options, *encoder, "--encoder"); !e.empty()) return e;
    } else if (option_value(arg, "--from", argc, argv, i, value)) {
      if (!value) return "--from needs a format: ppm, pgm, png, jpeg, webp or rkp";
      options.from = format_named(*value);
      if (options.from == FileFormat::unknown) {
        return "--from: unknown format \"" + *value + "\"; use ppm, pgm, png, jpeg, webp or rkp";
      }
    } else if (option_value(arg, "--to", argc, argv, i, value)) {
      if (!value) return "--to needs a format: rkp, png, ppm or jpeg";
      options.to = format_named(*value);
      if (options.to == FileFormat::unknown || options.to == FileFormat::pgm || options.to == FileFormat::webp) {
        return "--to: cannot write \"" + *value + "\"; use rkp, png, ppm or jpeg";
      }
    } else if (option_value(arg, "--jpeg-quality", argc, argv, i, value)) {
      const std::string text = value.value_or("");
      char* end = nullptr;
      errno = 0;
      const long quality = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || errno != 0 || quality < 1 || quality > 100) {
        return "--jpeg-quality needs a number from 1 to 100";
      }
      options.jpeg_quality = int(quality);
    } else if (option_value(arg, "--fit", argc, argv, i, value)) {
      options.fit = fit_named(value.value_or(""));
      if (!options.fit) return "--fit needs cover, contain or stretch";
    } else if (option_value(arg, "--background", argc, argv, i, value)) {
      options.background = colour_named(value.value_or(""));
      if (!options.background) {
        return "--background needs #rrggbb or one of black, white, grey, red, green, blue, yellow, cyan, magenta";
      }
    } else {
      return "unknown option " + arg;
    }
  }
  return {};
}

Failure compare(const Options& options) {
  // Every option that would change the output has no output to change.
  const std::pair<bool, const char*> idle[] = {
      {options.to != FileFormat::unknown, "--to"},    {bool(options.encoder), options.encoder_option.c_str()},
      {bool(options.jpeg_quality), "--jpeg-quality"}, {bool(options.fit), "--fit"},
      {bool(options.background), "--background"},
  };
  for (const auto& [given, option] : idle) {
    if (given) return {2, std::string(option) + " has no effect with --compare"};
  }
  const std::string& a = options.files[0];
  const std::string& b = options.files[1];
  if (is_standard(a) && is_standard(b)) return {2, "only one of the pictures can come from standard input"};
  Picture first, second;
  if (auto failure = load(a, options, false, nullptr, first)) return *failure;
  if (auto failure = load(b, options, false, nullptr, second)) return *failure;

  const Difference difference = difference_of(first.rgb, second.rgb);
  if (difference.largest == 0) {
    std::printf("PSNR: inf dB (identical)\nlargest error: 0\n");
  } else {
    std::printf("PSNR: %.2f dB\nlargest error: %d\n", difference.psnr(), difference.largest);
  }
  return {0, {}};
}

Failure convert(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  if (out.empty()) return {2, "empty file name"};
  FileFormat output = options.to;
  if (output == FileFormat::unknown) {
    if (is_standard(out)) return {2, "-: cannot tell the format of standard output; give --to rkp, png, ppm or jpeg"};
    const std::string extension = extension_of(out);
    output = format_named(extension);
    if (output == FileFormat::unknown || output == FileFormat::pgm || output == FileFormat::webp) {
      return {2, out + ": " + (extension.empty() ? "no extension" : "unknown extension \"." + extension + "\"") +
                     "; use .rkp, .png, .ppm or .jpg, or give --to"};
    }
  }
  if (options.encoder && output != FileFormat::stream) {
    return {2, options.encoder_option + " applies only when compressing into a stream"};
  }
  if (options.jpeg_quality && output != FileFormat::jpeg) return {2, "--jpeg-quality applies only to a JPEG output"};

  // Which of the two a stream input is wrong for is known once its first bytes are.
  const std::string both_streams = "both " + in + " and " + out + " are streams; one of them must be a picture";
  const char* refuse_stream = nullptr;
  if (output == FileFormat::stream) {
    refuse_stream = both_streams.c_str();
  } else if (options.fit) {
    refuse_stream = "--fit applies only to a picture input; a stream is always 640 x 400";
  }
  Picture loaded;
  if (auto failure = load(in, options, true, refuse_stream, loaded)) return *failure;
  // Whether the picture has alpha shows only once it is read; nothing is written yet.
  if (options.background && options.fit != Fit::contain && !loaded.had_alpha) {
    return {2, "--background applies only with --fit contain or to a picture with alpha"};
  }
  const auto& rgb = loaded.rgb;

  std::vector<std::uint8_t> bytes;
  std::string error;
  switch (output) {
    case FileFormat::stream: {
      const Result<Bytes> stream = encode(rgb, options.encoder.value_or(Encoder::quality));
      if (!stream) return {1, shown_input(in) + ": " + stream.error().message};
      if (std::string e = store(out, stream.value()); !e.empty()) return {1, e};
      return {0, {}};
    }
    case FileFormat::ppm:
      bytes = write_ppm_rgb(ConstPictureBytes(rgb));
      break;
    case FileFormat::png:
      error = write_png(rgb, kPictureWidth, kPictureHeight, bytes);
      break;
    default:
      error = write_jpeg(rgb, kPictureWidth, kPictureHeight, options.jpeg_quality.value_or(kDefaultJpegQuality), bytes);
      break;
  }
  if (!error.empty()) return {1, shown_output(out) + ": " + error};
  if (std::string e = store(out, bytes); !e.empty()) return {1, e};
  return {0, {}};
}

Failure run(int argc, char** argv) {
  Options options;
  if (std::string e = parse(argc, argv, options); !e.empty()) return {2, e + " (see --help)"};
  if (options.help) {
    std::fputs(kUsage, stdout);
    return {0, {}};
  }
  if (options.version) {
    std::printf("rankpic-convert %s\n", version());
    return {0, {}};
  }
  if (options.files.size() > 2) return {2, "too many arguments (see --help)"};
  if (options.files.size() < 2) {
    return {2,
            std::string(options.compare ? "--compare needs two pictures" : "needs INPUT and OUTPUT") + " (see --help)"};
  }
  return options.compare ? compare(options) : convert(options);
}

}  // namespace

int main(int argc, char** argv) {
  Failure outcome{0, {}};
  try {
    outcome = run(argc, argv);
  } catch (const std::bad_alloc&) {
    outcome = {1, "out of memory"};
  }
  // What went to standard output (--compare, --help, --version) must have arrived.
  if (outcome.exit_code == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    outcome = {1, std::string("standard output: ") + std::strerror(errno)};
  }
  if (outcome.exit_code != 0) std::fprintf(stderr, "rankpic-convert: %s\n", outcome.message.c_str());
  return outcome.exit_code;
}
