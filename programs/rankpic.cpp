// rankpic PICTURE.ppm   compresses the picture into the file "a"
// rankpic               expands "a" into the picture "b"
//
// rankpic --help | -h     prints the usage
// rankpic --version       prints the version
//
// Both names are fixed and relative to the working directory; arguments after
// the first are ignored. Nothing is printed on success. On failure one line on
// stderr names the file and what is wrong, the exit status is 1, and an
// existing "a" or "b" is left as it was.
#include "rankpic/rankpic.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "picture_files/file_io.h"
#include "picture_files/map_in.h"
#include "picture_files/mapped_file.h"
#include "picture_files/netpbm_header.h"
#include "picture_files/ppm.h"

namespace {

using namespace rankpic;

const char* const kCompressedName = "a";
const char* const kExpandedName = "b";

constexpr char kUsage[] =
    "Usage: rankpic PICTURE.ppm   compress the picture into the file \"a\"\n"
    "       rankpic               expand \"a\" into the picture \"b\"\n"
    "       rankpic --help | -h   print this text\n"
    "       rankpic --version     print the version\n"
    "\n"
    "\"a\" and \"b\" are in the working directory; an existing one is replaced only\n"
    "once the new one is complete, and keeps its permissions. The picture is a\n"
    "binary PPM (P6) of 640 x 400 with maximum value 255. Arguments after the\n"
    "first are ignored. To compress a picture whose name is one of the options,\n"
    "put a directory in front: rankpic ./--help\n"
    "\n"
    "Exit status: 0 on success, 1 on a failure.\n";

// The program's two buffers, for either direction: static, so that they cost
// no allocation and no release, and only the pages used are ever touched.
std::uint8_t g_file[kPpmFileBytes];               // a picture file, header and pixels
std::uint8_t g_stream[RANKPIC_MAX_STREAM_BYTES];  // a stream, as long as any can be

// The pages a photograph's stream takes, mapped in before the encoder writes
// them: a longer stream maps in the rest as it goes, a shorter one leaves a
// few zero pages mapped.
constexpr std::size_t kLikelyStreamBytes = 256 * 1024;

int fail(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "rankpic: %s: %s\n", file.c_str(), reason.c_str());
  return 1;
}

// The line a fault on a mapped file ends the program with (mapped_file.h).
std::string fault_line(const std::string& file, const char* reason) {
  return "rankpic: " + file + ": " + reason + "\n";
}

// A failed replacement of `file`: a reason that concerns the directory names it itself.
int fail_writing(const std::string& file, const std::string& reason, bool directory_failed) {
  if (!directory_failed) return fail(file, reason);
  std::fprintf(stderr, "rankpic: %s\n", reason.c_str());
  return 1;
}

// Prints the usage or the version; what was asked for must arrive.
int print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    return fail("standard output", std::strerror(errno));
  }
  return 0;
}

int compress(const std::string& picture_name) {
  if (picture_name.empty()) {
    std::fprintf(stderr, "rankpic: empty file name\n");
    return 1;
  }
  // A picture in a regular file is read where the system caches it, with no
  // copy; a pipe or a device goes into the buffer, unbuffered, in one read
  // that fills it whole or the file is refused.
  const MappedFile mapped(picture_name, kMaxNetpbmHeaderBytes + RANKPIC_PICTURE_BYTES,
                          fault_line(picture_name, "cut short while it was read"));
  const std::uint8_t* pixels = nullptr;
  std::string error;
  if (mapped.mapped()) {
    error = find_ppm_pixels(mapped.bytes(), pixels);
  } else {
    std::FILE* picture = open_file(picture_name, "rb");
    if (!picture) return fail(picture_name, std::strerror(errno));
    std::setvbuf(picture, nullptr, _IONBF, 0);
    const PpmFileBytes ppm(g_file);
    map_in(g_file, sizeof g_file);
    error = read_ppm(picture, ppm);
    pixels = pixels_of(ppm).data();
    std::fclose(picture);
  }
  if (!error.empty()) return fail(picture_name, error);

  // The encoder reads the pixels where they lie and touches only the stream's pages.
  map_in(g_stream, kLikelyStreamBytes);
  std::size_t length = 0;
  if (const rankpic_status code = rankpic_encode(pixels, RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0,
                                                 RANKPIC_ENCODER_STANDARD, g_stream, sizeof g_stream, &length)) {
    return fail(picture_name, rankpic_error_message(code));
  }
  bool directory_failed = false;
  if (std::string e = replace_file(kCompressedName, std::span<const std::uint8_t>(g_stream, length), &directory_failed);
      !e.empty()) {
    return fail_writing(kCompressedName, e, directory_failed);
  }
  return 0;
}

int expand() {
  // A stream in a regular file is decoded where the system caches it; else it
  // is read into the buffer. No stream is longer than either, so what follows
  // one is never read.
  const MappedFile mapped(std::string(kCompressedName), RANKPIC_MAX_STREAM_BYTES,
                          fault_line(kCompressedName, "cut short while it was read"));
  std::span<const std::uint8_t> stream = mapped.bytes();
  if (!mapped.mapped()) {
    std::size_t length = 0;
    if (std::string e = read_file(kCompressedName, g_stream, length); !e.empty()) return fail(kCompressedName, e);
    stream = {g_stream, length};
  }
  // The picture is decoded into the new file itself behind room for its
  // header: into its own pages where they can be mapped, else into the
  // buffer, which then goes out in one write.
  std::string decode_error;
  const auto decode = [&](std::span<std::uint8_t> file) {
    if (file.data() == g_file) map_in(g_file, sizeof g_file);
    const PpmFileBytes ppm(file.data(), kPpmFileBytes);
    if (const rankpic_status code = rankpic_decode(stream.data(), stream.size(), pixels_of(ppm).data(),
                                                   RANKPIC_PICTURE_BYTES, RANKPIC_LAYOUT_RGB, 0)) {
      decode_error = rankpic_error_message(code);
      return false;
    }
    put_ppm_header(ppm);
    return true;
  };
  bool directory_failed = false;
  const std::string e =
      replace_file(kExpandedName, kPpmFileBytes, g_file, decode,
                   fault_line(kExpandedName, "the file system could not store it"), &directory_failed);
  if (!decode_error.empty()) return fail(kCompressedName, decode_error);
  if (!e.empty()) return fail_writing(kExpandedName, e, directory_failed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (const std::vector<std::string> arguments = program_arguments(argc, argv); !arguments.empty()) {
      const std::string& first = arguments[0];
      if (first == "--help" || first == "-h") return print(kUsage);
      if (first == "--version") return print(std::string("rankpic ") + rankpic_version() + "\n");
      return compress(first);
    }
    return expand();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "rankpic: out of memory\n");
    return 1;
  }
}
