// Hostile picture files through rankpic-convert, each run in a child process
// whose peak memory is measured: what a file only claims (a size, scans,
// metadata) costs nothing until its data is there, and data that is missing
// or damaged is an error, not a picture made up around it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "picture_fixtures.h"
#include "scratch_directory.h"

namespace rankpic {
namespace {

namespace fs = std::filesystem;

using test_support::Bytes;

// The bound every input stays under, whatever it claims.
constexpr long kBoundKiB = 400'000'000 / 1024;
// A file refused from its header, or at its first damaged row, touches
// nothing of the picture it claims: it costs what the program itself does.
constexpr long kNothingClaimedKiB = 64 << 10;

const fs::path kCorpus = RANKPIC_FUZZ_CORPUS_DIR;

struct Measured {
  int exit_code = -1;
  std::string err;
  long peak_kib = 0;
};

class HostilePictures : public test_support::ScratchDirectory {
 protected:
  // Runs rankpic-convert with standard input from `input` (none if -1) and
  // standard output discarded; measures its peak resident memory.
  Measured convert(const std::vector<std::string>& arguments, int input = -1) {
    const std::string errors = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
      posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = {RANKPIC_CONVERT_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, RANKPIC_CONVERT_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Measured measured;
    if (spawned != 0) return measured;
    if (input >= 0) close(input);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) measured.exit_code = WEXITSTATUS(status);
    measured.peak_kib = usage.ru_maxrss;
    measured.err = test_support::text_of(errors);
    return measured;
  }

  std::string out(const char* name) const { return (dir_ / name).string(); }
};

TEST_F(HostilePictures, JpegsThatClaimMoreThanTheyHoldAreRefusedEarly) {
  struct Case {
    const char* file;  // in fuzz/corpus/jpeg
    bool fit;
    std::string error;
  };
  const Case cases[] = {
      // 191 bytes: a CMYK picture of 65500 x 1526 in scans with no data,
      // whose coefficients alone would take 764 MiB, beside the picture
      // shrunk to 5/8 for cover.
      {"progressive_cmyk_empty_scans", true,
       "65500 x 1526 progressive JPEG: decoding it takes 876 MiB, more than the limit of 360 MiB"},
      // Shrunk to 2/8 for cover, its coefficients and picture fit the limit;
      // its first scan has no data.
      {"progressive_420_at_pixel_limit", true, "damaged JPEG: Corrupt JPEG data: premature end of data segment"},
      // Without --fit a size other than 640 x 400 is refused from the header.
      {"progressive_420_at_pixel_limit", false,
       "20000 x 5000, expected 640 x 400; give --fit cover, contain or stretch"},
      // 499 scans with no data, each a pass over 64 megapixels.
      {"many_empty_scans", true, "damaged JPEG: Corrupt JPEG data: premature end of data segment"},
      // 100 megapixels turned a quarter, from 4 bytes of data.
      {"orientation6_100mp_cut", true, "truncated JPEG"},
      // 300 valid scans of 4 megapixels, each nothing but runs of empty blocks.
      {"empty_block_runs_300_scans", true, "JPEG whose scans decode more than 16777216 blocks"},
  };
  for (const Case& c : cases) {
    const std::string file = (kCorpus / "jpeg" / c.file).string();
    std::vector<std::string> arguments = {file, out("out.rkp")};
    if (c.fit) arguments.insert(arguments.begin(), {"--fit", "cover"});
    const Measured run = convert(arguments);
    const std::string name = std::string(c.file) + (c.fit ? " with --fit" : "");
    EXPECT_EQ(run.exit_code, 1) << name;
    EXPECT_EQ(run.err, "rankpic-convert: " + file + ": " + c.error + "\n") << name;
    EXPECT_LT(run.peak_kib, kNothingClaimedKiB) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.rkp"));
}

// A grey baseline JPEG of 65500 x 1526, 100 megapixels, whose every block
// is flat black in two bits (Huffman tables of one code each): 391 KB with all
// its data, where the picture is 300 MB as RGB. Fitted, it is decoded shrunk
// by libjpeg's DCT scaling, and for cover only its middle at that; without a
// fit it is refused from its header.
Bytes flat_jpeg(std::uint32_t width, std::uint32_t height) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};  // start; quantization table 0, all ones
  jpeg.insert(jpeg.end(), 64, 1);
  jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0, 11, 8, std::uint8_t(height >> 8), std::uint8_t(height),
                           std::uint8_t(width >> 8), std::uint8_t(width), 1, 1, 0x11, 0});
  // DC and AC tables 0: one code of one bit each, for "no difference" and "end of block".
  jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0, 38, 0x00, 1});
  jpeg.insert(jpeg.end(), 15, 0);
  jpeg.insert(jpeg.end(), {0x00, 0x10, 1});
  jpeg.insert(jpeg.end(), 15, 0);
  jpeg.insert(jpeg.end(), {0x00, 0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
  const std::uint64_t blocks = std::uint64_t{(width + 7) / 8} * ((height + 7) / 8);
  jpeg.insert(jpeg.end(), std::size_t((blocks * 2 + 7) / 8), 0);
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  return jpeg;
}

TEST_F(HostilePictures, HundredMegapixelJpegIsShrunkOrRefusedCheaply) {
  test_support::write_text(dir_ / "wide.jpg", test_support::as_text(flat_jpeg(65500, 1526)));
  const std::string file = out("wide.jpg");
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  const Case cases[] = {
      {{"--fit", "cover"}, ""},
      {{"--fit", "contain"}, ""},
      {{}, "rankpic-convert: " + file + ": 65500 x 1526, expected 640 x 400; give --fit cover, contain or stretch\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {file, out("wide.ppm")});
    const std::string name = c.options.empty() ? "no fit" : c.options[1];
    const Measured run = convert(arguments);
    EXPECT_EQ(run.exit_code, c.error.empty() ? 0 : 1) << name;
    EXPECT_EQ(run.err, c.error) << name;
    EXPECT_LT(run.peak_kib, kNothingClaimedKiB) << name;
    if (c.error.empty()) {
      // Every block is mid grey (a DC of 0); contain pads with black above and below.
      const std::string ppm = test_support::text_of(dir_ / "wide.ppm");
      ASSERT_EQ(ppm.size(), 15u + 640 * 400 * 3) << name;
      if (c.options[1] == "cover") {
        EXPECT_EQ(ppm.find_first_not_of('\x80', 15), std::string::npos) << name;
      } else {
        EXPECT_EQ(ppm.substr(15, 3), std::string(3, '\0')) << name;
        EXPECT_EQ(ppm.substr(15 + 3 * (640 * 200 + 320), 3), std::string(3, '\x80')) << name;
      }
    }
  }
}

// APP1 segments between the scans of a progressive file, 655 MB of them
// through a pipe: none is kept, and the picture is read as without them.
TEST_F(HostilePictures, JpegMetadataBetweenScansIsNotKept) {
  const Picture picture = test_support::drawn(640, 400, [](int x, int y) {
    return test_support::Rgb{x % 256, y % 256, (x * y) % 256};
  });
  const Bytes jpeg = test_support::progressive_jpeg_of(picture);
  // The second scan's header: everything before it is the first scan.
  std::size_t second_scan = 0;
  for (std::size_t i = 2, seen = 0; i + 1 < jpeg.size() && !second_scan; ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && seen++ == 1) second_scan = i;
  }
  ASSERT_GT(second_scan, 0u);
  Bytes segment(2 + 0xFFFF, 'x');
  segment[0] = 0xFF, segment[1] = 0xE1, segment[2] = 0xFF, segment[3] = 0xFF;
  test_support::write_text(dir_ / "plain.jpg", test_support::as_text(jpeg));

  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  std::thread feeder([&, fd = pipe_ends[1]] {
    sigset_t pipe_signal;  // a converter that stopped reading gives EPIPE, not a dead test
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const auto send = [fd](const std::uint8_t* bytes, std::size_t size) {
      while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written <= 0) return false;
        bytes += written, size -= std::size_t(written);
      }
      return true;
    };
    bool open = send(jpeg.data(), second_scan);
    for (int i = 0; open && i < 10000; ++i) open = send(segment.data(), segment.size());
    if (open) send(jpeg.data() + second_scan, jpeg.size() - second_scan);
    close(fd);
  });
  const Measured run = convert({"-", out("piped.ppm")}, pipe_ends[0]);
  feeder.join();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_LT(run.peak_kib, kBoundKiB);
  ASSERT_EQ(convert({out("plain.jpg"), out("plain.ppm")}).exit_code, 0);
  EXPECT_TRUE(test_support::text_of(dir_ / "piped.ppm") == test_support::text_of(dir_ / "plain.ppm"));
}

// WebP files of 1 GiB (sparse, so they cost no disk) whose picture is a small
// part at the start: in an image chunk that claims the whole file, or followed
// by a chunk that fills it. Only the picture's data is read.
TEST_F(HostilePictures, WebpReadsOnlyItsPicturesData) {
  const Picture picture = test_support::drawn(640, 400, [](int x, int y) {
    return test_support::Rgb{x % 256, (x + y) % 256, y % 200};
  });
  const Bytes lossless = test_support::webp_of(picture, true);  // RIFF header, then the VP8L chunk
  constexpr std::uint64_t kFileBytes = std::uint64_t{1} << 30;
  const auto put32 = [](Bytes& bytes, std::size_t at, std::uint64_t value) {
    const std::uint8_t little_endian[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                                           std::uint8_t(value >> 24)};
    std::copy(std::begin(little_endian), std::end(little_endian), bytes.begin() + std::ptrdiff_t(at));
  };
  Bytes claiming = lossless;  // the VP8L chunk's size says it runs to the end of the file
  put32(claiming, 4, kFileBytes - 8);
  put32(claiming, 16, kFileBytes - 20);
  Bytes followed = lossless;  // a chunk of its own fills the rest
  put32(followed, 4, kFileBytes - 8);
  if (followed.size() % 2) followed.push_back(0);
  followed.insert(followed.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
  put32(followed, followed.size() - 4, kFileBytes - followed.size());

  const std::string pixels(picture.rgb.begin(), picture.rgb.end());
  for (const auto& [name, start] : {std::pair{"claiming.webp", claiming}, std::pair{"followed.webp", followed}}) {
    test_support::write_text(dir_ / name, test_support::as_text(start));
    fs::resize_file(dir_ / name, kFileBytes);
    const Measured run = convert({out(name), out("out.ppm")});
    EXPECT_EQ(run.exit_code, 0) << name << ": " << run.err;
    EXPECT_LT(run.peak_kib, kBoundKiB) << name;
    const std::string ppm = test_support::text_of(dir_ / "out.ppm");
    EXPECT_TRUE(ppm.ends_with(pixels)) << name;
    fs::remove(dir_ / name);
  }
}

}  // namespace
}  // namespace rankpic
