// rankpic-convert [OPTIONS] INPUT OUTPUT   converts between pictures and streams
// rankpic-convert --compare A B            measures how far two pictures differ
//
// The formats come from the file names' extensions (.ppm, .png, .rkp) or from
// --from and --to; "-" is standard input or output. Output goes through a
// temporary file renamed over the target, as in the rankpic program, so a
// failure leaves an existing file as it was. Failures print one line naming the
// file; the exit status is 1 for a failure and 2 for a wrong command line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture_files/difference.h"
#include "picture_files/file_io.h"
#include "picture_files/png.h"
#include "picture_files/ppm.h"
#include "rankpic/rankpic.hpp"

namespace {

using namespace rankpic;

// As in the rankpic program: a second thread for compressing, one thread for
// expanding (docs/speed.md). The bytes are the same either way.
constexpr int kCompressThreads = 2;
constexpr int kExpandThreads = 1;

constexpr char kUsage[] =
    "Usage: rankpic-convert [OPTIONS] INPUT OUTPUT\n"
    "       rankpic-convert [--from FORMAT] --compare A B\n"
    "\n"
    "Converts between 640 x 400 pictures and rankpic streams. The extensions name\n"
    "the formats: .ppm (binary PPM), .png (PNG) and .rkp (rankpic stream, the bytes\n"
    "rankpic writes to \"a\"). A picture to a stream compresses, a stream to a\n"
    "picture expands, a picture to a picture changes only the file format.\n"
    "\"-\" is standard input or output.\n"
    "\n"
    "Options:\n"
    "  --from FORMAT  the format of INPUT: ppm, png or rkp (for \"-\" or another extension;\n"
    "                 with --compare, of each picture whose name does not say)\n"
    "  --to FORMAT    the format of OUTPUT: ppm, png or rkp\n"
    "  --quality      compress with the quality encoder: closer to the original\n"
    "                 picture, read by every rankpic decoder\n"
    "  --compare A B  print the PSNR and the largest per-channel error between two\n"
    "                 pictures (PPM, PNG, or a stream, which is expanded first)\n"
    "  --help         print this text\n"
    "  --version      print the version\n"
    "\n"
    "PNG pictures of any colour type and bit depth are read as 8-bit RGB; alpha is\n"
    "dropped. Exit status: 0 on success, 1 on a failure, 2 for a wrong command line.\n";

enum class Format { unknown, ppm, png, stream };

Format format_named(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "ppm") return Format::ppm;
  if (lower == "png") return Format::png;
  if (lower == "rkp") return Format::stream;
  return Format::unknown;
}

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

struct File {
  std::string name;
  Format format = Format::unknown;
  bool standard() const { return name == "-"; }
};

// Picks the format from the option, else from the extension.
std::string resolve_format(File& file, Format stated, const char* option, const char* direction) {
  if (file.name.empty()) return "empty file name";
  if (stated != Format::unknown) {
    file.format = stated;
    return {};
  }
  if (file.standard()) {
    return std::string("-: cannot tell the format of standard ") + direction + "; give " + option + " ppm, png or rkp";
  }
  file.format = format_named(extension_of(file.name));
  if (file.format != Format::unknown) return {};
  const std::string extension = extension_of(file.name);
  return file.name + ": " + (extension.empty() ? "no extension" : "unknown extension \"." + extension + "\"") +
         "; use .ppm, .png or .rkp, or give " + option;
}

std::string shown_input(const File& file) { return file.standard() ? "standard input" : file.name; }
std::string shown_output(const File& file) { return file.standard() ? "standard output" : file.name; }

// Reads a picture (a stream is expanded) into `rgb`. Returns what went wrong,
// naming the file, or an empty string.
std::string load_picture(const File& file, std::vector<std::uint8_t>& rgb) {
  std::FILE* stream = file.standard() ? stdin : std::fopen(file.name.c_str(), "rb");
  if (!stream) return file.name + ": " + std::strerror(errno);
  std::string error;
  if (file.format == Format::ppm) {
    rgb.resize(kPictureBytes);
    error = read_ppm_rgb(stream, PictureBytes(rgb));
  } else if (file.format == Format::png) {
    error = read_png(stream, kPictureWidth, kPictureHeight, rgb);
  } else {
    std::vector<std::uint8_t> bytes;
    error = read_stream(stream, kMaxStreamBytes, bytes);
    if (error.empty()) {
      rgb.resize(kPictureBytes);
      if (int code = rankpic_decode_threads(bytes.data(), bytes.size(), rgb.data(), rgb.size(), kExpandThreads)) {
        error = rankpic_error_message(code);
      }
    }
  }
  if (!file.standard()) std::fclose(stream);
  if (!error.empty()) return shown_input(file) + ": " + error;
  return {};
}

std::string store(const File& file, std::span<const std::uint8_t> bytes) {
  const std::string error = file.standard() ? write_standard_output(bytes) : replace_file(file.name, bytes);
  if (!error.empty()) return shown_output(file) + ": " + error;
  return {};
}

struct Options {
  Format from = Format::unknown, to = Format::unknown;
  bool quality = false, compare = false, help = false, version = false;
  std::vector<std::string> files;
};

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
    if (arg == "--") {
      only_files = true;
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--quality") {
      options.quality = true;
    } else if (arg == "--compare") {
      options.compare = true;
    } else if (arg.rfind("--from", 0) == 0 || arg.rfind("--to", 0) == 0) {
      const bool from = arg.rfind("--from", 0) == 0;
      const std::string option = from ? "--from" : "--to";
      std::string value;
      if (arg == option) {
        if (i + 1 == argc) return option + " needs a format: ppm, png or rkp";
        value = argv[++i];
      } else if (arg.rfind(option + "=", 0) == 0) {
        value = arg.substr(option.size() + 1);
      } else {
        return "unknown option " + arg;
      }
      const Format format = format_named(value);
      if (format == Format::unknown) return option + ": unknown format \"" + value + "\"; use ppm, png or rkp";
      (from ? options.from : options.to) = format;
    } else {
      return "unknown option " + arg;
    }
  }
  return {};
}

Failure compare(const Options& options) {
  File a{options.files[0]}, b{options.files[1]};
  if (a.standard() && b.standard()) return {2, "only one of the pictures can come from standard input"};
  for (File* file : {&a, &b}) {
    // --from names the format of whichever picture's name does not, such as "-" or "b".
    const bool named = !file->standard() && format_named(extension_of(file->name)) != Format::unknown;
    if (std::string e = resolve_format(*file, named ? Format::unknown : options.from, "--from", "input"); !e.empty()) {
      return {2, e};
    }
  }
  std::vector<std::uint8_t> first, second;
  if (std::string e = load_picture(a, first); !e.empty()) return {1, e};
  if (std::string e = load_picture(b, second); !e.empty()) return {1, e};

  const Difference difference = difference_of(first, second);
  if (difference.largest == 0) {
    std::printf("PSNR: inf dB (identical)\nlargest error: 0\n");
  } else {
    std::printf("PSNR: %.2f dB\nlargest error: %d\n", difference.psnr(), difference.largest);
  }
  return {0, {}};
}

Failure convert(const Options& options) {
  File input{options.files[0]}, output{options.files[1]};
  if (std::string e = resolve_format(input, options.from, "--from", "input"); !e.empty()) return {2, e};
  if (std::string e = resolve_format(output, options.to, "--to", "output"); !e.empty()) return {2, e};
  if (input.format == Format::stream && output.format == Format::stream) {
    return {2, "both " + input.name + " and " + output.name + " are streams; one of them must be a picture"};
  }
  if (options.quality && output.format != Format::stream) {
    return {2, "--quality applies only when compressing into a stream"};
  }

  std::vector<std::uint8_t> rgb;
  if (std::string e = load_picture(input, rgb); !e.empty()) return {1, e};
  if (output.format == Format::stream) {
    // Straight into a buffer for the longest stream, of which only the pages
    // the stream takes are ever touched, and with no reconstruction.
    const auto stream = std::make_unique_for_overwrite<std::uint8_t[]>(RANKPIC_MAX_STREAM_BYTES);
    std::size_t size = 0;
    if (int code = rankpic_encode_threads(rgb.data(), rgb.size(),
                                          options.quality ? RANKPIC_ENCODER_QUALITY : RANKPIC_ENCODER_STANDARD,
                                          stream.get(), RANKPIC_MAX_STREAM_BYTES, &size, nullptr, kCompressThreads)) {
      return {1, shown_input(input) + ": " + rankpic_error_message(code)};
    }
    if (std::string e = store(output, std::span<const std::uint8_t>(stream.get(), size)); !e.empty()) {
      return {1, e};
    }
    return {0, {}};
  }
  std::vector<std::uint8_t> bytes;
  if (output.format == Format::ppm) {
    bytes = write_ppm_rgb(ConstPictureBytes(rgb));
  } else if (std::string e = write_png(rgb, kPictureWidth, kPictureHeight, bytes); !e.empty()) {
    return {1, shown_output(output) + ": " + e};
  }
  if (std::string e = store(output, bytes); !e.empty()) return {1, e};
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
  if (options.files.size() != 2) {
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
