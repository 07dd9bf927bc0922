// rankpic-convert end to end, in a scratch directory of its own per test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "picture_files/fit.h"
#include "picture_files/jpeg.h"
#include "picture_files/png.h"
#include "picture_files/ppm.h"
#include "picture_fixtures.h"
#include "rankpic/rankpic.hpp"
#include "scratch_directory.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

namespace fs = std::filesystem;

using test_support::Outcome;
using test_support::quoted;
using test_support::text_of;
using test_support::write_text;

// Copies the bytes into a std::string, so that a program's output read back with text_of can be
// compared with ==.
std::string as_text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Both paths are quoted once here, because every run below goes through a shell command line.
const std::string kConvert = quoted(RANKPIC_CONVERT_PROGRAM);
const std::string kRankpic = quoted(RANKPIC_PROGRAM);

// Each test starts with its own copy of astronaut.ppm in dir_, and with that picture's raw RGB
// samples in pixels_. Tests then compare the converter's files either with rankpic's own "a" and
// "b" or with what the library functions make from pixels_.
class Convert : public test_support::ScratchDirectory {
 protected:
  void SetUp() override {
    // The base SetUp runs first so that dir_ is ready before the picture is copied into it.
    ScratchDirectory::SetUp();
    fs::copy_file(test_support::pictures_dir() + "/astronaut.ppm", dir_ / "astronaut.ppm");
    std::FILE* file = std::fopen((dir_ / "astronaut.ppm").c_str(), "rb");
    // The buffer is sized for exactly one PPM file of the fixed picture size. read_ppm reports
    // success with an empty message.
    std::vector<std::uint8_t> ppm(kPpmFileBytes);
    ASSERT_EQ(read_ppm(file, PpmFileBytes(ppm)), "");
    std::fclose(file);
    // Only the bytes after the header are kept, so pixels_ holds kPpmFileBytes - kPpmHeaderBytes
    // samples, the RGB triples row by row.
    pixels_.assign(ppm.begin() + kPpmHeaderBytes, ppm.end());
  }

  // The arguments are pasted into the shell line unquoted, so a test may put quotes and
  // redirections like "<a" inside them.
  Outcome convert(const std::string& arguments) { return shell(kConvert + " " + arguments); }

  // What the rankpic program makes of astronaut.ppm: "a", and "b" from that "a".
  void run_rankpic() {
    // The order matters: the second run has no argument, so it expands the "a" that the first run
    // has just written into "b".
    ASSERT_EQ(shell(kRankpic + " astronaut.ppm").exit_code, 0);
    ASSERT_EQ(shell(kRankpic).exit_code, 0);
    a_ = text_of(dir_ / "a");
    b_ = text_of(dir_ / "b");
    // "b" must be a header followed by the full picture, so b_.substr(kPpmHeaderBytes) is exactly
    // its pixels.
    ASSERT_EQ(b_.size(), kPpmHeaderBytes + kPictureBytes);
  }

  // The expected PNG comes from the same write_png call, so a converter PNG has to match it byte
  // for byte, not merely in its pixels.
  std::string png_of(std::span<const std::uint8_t> rgb) {
    std::vector<std::uint8_t> png;
    EXPECT_EQ(write_png(rgb, kPictureWidth, kPictureHeight, png), "");
    return as_text(png);
  }

  // The pixels of a picture file of any format the converter reads.
  std::vector<std::uint8_t> pixels_of(const fs::path& path, FileFormat format) {
    const std::string text = text_of(path);
    const auto read = test_support::read_as({text.begin(), text.end()}, format);
    EXPECT_EQ(read.error, "") << path;
    return {read.picture.rgb.begin(), read.picture.rgb.end()};
  }
  std::vector<std::uint8_t> pixels_of_png(const fs::path& path) { return pixels_of(path, FileFormat::png); }

  // What the converter writes by default: the quality encoder's stream.
  std::string stream_of(std::span<const std::uint8_t> rgb) { return as_text(encode(rgb, Encoder::quality).value()); }

  // Sized here so that SetUp's assign replaces the samples rather than growing the vector. a_ and
  // b_ stay empty in any test that does not call run_rankpic.
  std::vector<std::uint8_t> pixels_ = std::vector<std::uint8_t>(kPictureBytes);
  std::string a_, b_;
};

TEST_F(Convert, EveryFormatPairGivesWhatRankpicGives) {
  run_rankpic();
  // rankpic's expansion without its PPM header: the pixels that every decoded stream should give.
  const std::string b_pixels = b_.substr(kPpmHeaderBytes);
  write_text(dir_ / "astronaut.png", png_of(pixels_));  // the same picture as PNG

  struct Case {
    std::string arguments, output, expected;
  };
  // Each case must reproduce rankpic's bytes. A stream made with --encoder standard equals "a",
  // and an expanded stream equals "b". The last case shows that --to beats the ".PPM" extension.
  const Case cases[] = {
      {"--encoder standard astronaut.ppm from-ppm.rkp", "from-ppm.rkp", a_},
      {"astronaut.png --encoder standard from-png.rkp", "from-png.rkp", a_},
      {"--from rkp a expanded.ppm", "expanded.ppm", b_},  // "a" has no extension to tell
      {"astronaut.ppm converted.png", "converted.png", png_of(pixels_)},
      {"astronaut.png converted.ppm", "converted.ppm", text_of(dir_ / "astronaut.ppm")},
      {"astronaut.ppm --to=png copy.PPM", "copy.PPM", png_of(pixels_)},
  };
  for (const Case& c : cases) {
    const Outcome r = convert(c.arguments);
    EXPECT_EQ(r.exit_code, 0) << c.arguments << ": " << r.err;
    // A successful conversion prints nothing on either stream.
    EXPECT_EQ(r.out + r.err, "") << c.arguments;
    EXPECT_TRUE(text_of(dir_ / c.output) == c.expected) << c.arguments;
  }

  // The stream made from the PNG is decoded to PNG. Only its pixels are compared with b's, because
  // the two files' headers differ.
  ASSERT_EQ(convert("from-png.rkp expanded.png").exit_code, 0);
  EXPECT_TRUE(as_text(pixels_of_png(dir_ / "expanded.png")) == b_pixels);
  // The full listing shows that no temporary file is left behind and that nothing beyond the named
  // outputs was written.
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"a", "astronaut.png", "astronaut.ppm", "b", "converted.png", "converted.ppm",
                                      "copy.PPM", "expanded.png", "expanded.ppm", "from-png.rkp", "from-ppm.rkp"}));
}

TEST_F(Convert, PipesThroughStandardInputAndOutput) {
  run_rankpic();
  write_text(dir_ / "astronaut.png", png_of(pixels_));

  // Standard input's format comes from its first bytes.
  const Outcome chain = shell("cat astronaut.ppm | " + kConvert + " - --encoder standard --to rkp - | " + kConvert +
                              " - --to png - >out.png");
  // The chain only works if the middle converter tells rkp from the first bytes of its input. The
  // last step writes PNG, so pixels are compared rather than bytes.
  EXPECT_EQ(chain.exit_code, 0) << chain.err;
  EXPECT_TRUE(as_text(pixels_of_png(dir_ / "out.png")) == b_.substr(kPpmHeaderBytes));

  // --from forces the input format instead of sniffing it from the redirected file.
  EXPECT_EQ(convert("--from=png --encoder=standard - stdin.rkp <astronaut.png").exit_code, 0);
  EXPECT_TRUE(text_of(dir_ / "stdin.rkp") == a_);
  // "-" has no extension to go by, so --to is needed whenever the output is standard output.
  const Outcome to_stdout = convert("astronaut.ppm --encoder standard --to rkp -");
  EXPECT_EQ(to_stdout.exit_code, 0);
  EXPECT_TRUE(to_stdout.out == a_);
  const Outcome ppm_out = convert("--from rkp - --to ppm - <a");
  EXPECT_TRUE(ppm_out.out == b_);

  // An endless input must not keep the converter reading: it takes no more
  // than the longest stream, decodes what it needs and stops.
  const Outcome endless = shell("{ cat a; yes; } | timeout 60 " + kConvert + " --from rkp - endless.ppm");
  // timeout keeps a converter that never stops reading from hanging the test. Such a run would end
  // with timeout's own status, not 0.
  EXPECT_EQ(endless.exit_code, 0) << endless.err;
  EXPECT_TRUE(text_of(dir_ / "endless.ppm") == b_);
}

// A pipe or a link to one is written where it stands, not replaced: the
// reader of a named pipe gets the picture, and so does the pipe that standard
// output is when the output names it through a link, as /dev/stdout does (a
// link of our own here, to /proc/self/fd/1, so that nothing outside the
// scratch folder could ever be replaced).
TEST_F(Convert, WritesIntoPipesInPlace) {
  run_rankpic();
  // The copy gives the stream a name that carries its format.
  fs::copy_file(dir_ / "a", dir_ / "a.rkp");
  ASSERT_EQ(mkfifo((dir_ / "out.fifo").c_str(), 0600), 0);
  fs::create_symlink("/proc/self/fd/1", dir_ / "stdout");

  // cat is started in the background to read the named pipe, bounded by timeout, while the
  // converter writes into it. wait collects cat so that from-fifo.ppm is complete before it is
  // read.
  const Outcome fifo = shell("timeout 30 cat out.fifo >from-fifo.ppm & " + kConvert + " --to ppm a.rkp out.fifo; wait");
  EXPECT_EQ(fifo.exit_code, 0) << fifo.err;
  EXPECT_TRUE(text_of(dir_ / "from-fifo.ppm") == b_) << "the reader got " << text_of(dir_ / "from-fifo.ppm").size();
  // The named pipe must still be one, and not have been swapped for a regular file.
  EXPECT_TRUE(fs::is_fifo(dir_ / "out.fifo"));

  // Inside the converter, "stdout" resolves through /proc/self/fd/1 to its own standard output,
  // which is the pipe to cat here.
  const Outcome piped = shell(kConvert + " --to ppm a.rkp stdout | cat >piped.ppm");
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_TRUE(text_of(dir_ / "piped.ppm") == b_) << "the pipe got " << text_of(dir_ / "piped.ppm").size();
  // The link must survive; replacing it with a file would leave piped.ppm empty.
  EXPECT_TRUE(fs::is_symlink(dir_ / "stdout"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "a.rkp", "astronaut.ppm", "b", "from-fifo.ppm", "out.fifo",
                                                 "piped.ppm", "stdout"}));
}

// Runs the converter with standard input and output on pipes whose ends on
// its side are non-blocking, as a parent may hand them down with O_NONBLOCK
// set. The pipes hold a page each, and the input goes in a page at a time,
// each once the converter has taken the one before, so that it finds its
// input empty and its output full again and again. Returns the wait status.
int convert_on_nonblocking_pipes(const std::vector<std::string>& arguments, const std::string& input,
                                 std::string& output) {
  int in[2], out[2];
  // O_CLOEXEC keeps these descriptors out of the child; only the dup2 copies, which do not inherit
  // the flag, reach it. Returning -1 fails the caller's WIFEXITED check, since -1 has its low
  // seven bits set.
  if (pipe2(in, O_NONBLOCK | O_CLOEXEC) != 0 || pipe2(out, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  // O_NONBLOCK belongs to each open end on its own, so clearing it on the test's ends leaves the
  // converter's ends non-blocking.
  fcntl(in[1], F_SETFL, 0);  // the test's own ends block
  fcntl(out[0], F_SETFL, 0);
  // Shrinking both pipes to a page makes the converter meet an empty input and a full output
  // often. The result of these calls is not checked.
  fcntl(in[0], F_SETPIPE_SZ, 4096);
  fcntl(out[0], F_SETPIPE_SZ, 4096);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // argv points into words, which must outlive posix_spawn. argv[0] is the program's path.
  std::vector<std::string> words = {RANKPIC_CONVERT_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, RANKPIC_CONVERT_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. Reading out[0] can then reach end of file once the
  // converter exits, and a write to in[1] can fail once the converter has closed its input.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }

  // The feeder runs on its own thread while this thread drains the output, so the converter is
  // never left blocked on a full output while its input waits.
  std::thread feeder([&input, fd = in[1]] {
    sigset_t pipe_signal;  // a converter that stopped reading gives EPIPE, not a dead test
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (std::size_t done = 0; done < input.size();) {
      const ssize_t written = write(fd, input.data() + done, std::min<std::size_t>(4096, input.size() - done));
      // Any failed write, such as EPIPE from a converter that stopped reading, ends the feeding.
      if (written < 0) break;
      done += std::size_t(written);
      // FIONREAD on the pipe counts the bytes not yet read. The feeder waits until it reaches 0
      // before sending the next page, and a failing ioctl ends the wait.
      for (int queued = 1; ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;) {
        pollfd closed{fd, 0, 0};
        // With no events asked for, poll still reports an error on a write end that has no reader
        // left. Without this check the queued bytes would never drain, and the loop would spin
        // forever.
        if (poll(&closed, 1, 0) > 0) break;  // the converter is gone
        usleep(100);
      }
    }
    // Closing the write end is what lets the converter see the end of its input.
    close(fd);
  });
  output.clear();
  char buffer[4096];
  // The loop reads until end of file. EINTR is retried, and any other error stops reading.
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno != EINTR) break;
    if (got > 0) output.append(buffer, std::size_t(got));
  }
  // The output is closed before the join, and the join comes before waitpid. By then the feeder
  // has either sent everything or seen the converter go, so the join cannot wait forever.
  close(out[0]);
  feeder.join();
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST_F(Convert, WaitsOnNonBlockingPipes) {
  run_rankpic();
  struct Case {
    std::string from, to, input, expected;
  };
  const Case cases[] = {
      {"ppm", "rkp", text_of(dir_ / "astronaut.ppm"), a_},
      {"rkp", "ppm", a_, b_},
  };
  for (const Case& c : cases) {
    std::string output;
    std::vector<std::string> arguments = {"--from", c.from, "-", "--to", c.to, "-"};
    // The standard encoder is asked for because a_ came from rankpic, whose stream differs from
    // the converter's default quality one.
    if (c.to == "rkp") arguments.insert(arguments.end(), {"--encoder", "standard"});
    const int status = convert_on_nonblocking_pipes(arguments, c.input, output);
    // A converter killed by a signal has no exit status, so WIFEXITED is checked first.
    ASSERT_TRUE(WIFEXITED(status)) << c.from << " to " << c.to;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.from << " to " << c.to;
    EXPECT_TRUE(output == c.expected) << c.from << " to " << c.to << ": " << output.size() << " bytes";
  }
}

TEST_F(Convert, EncoderOptionChoosesTheStreamWithTheQualityEncoderByDefault) {
  run_rankpic();
  const std::string quality = as_text(encode(pixels_, Encoder::quality).value());
  // If the two encoders gave the same bytes, the cases below could not tell which one was used.
  ASSERT_NE(quality, a_);
  struct Case {
    std::string arguments;
    // A reference is enough because quality and a_ outlive the array.
    const std::string& expected;
  };
  // The default, the explicit name and the --quality alias all pick the quality encoder. Repeating
  // the same choice, even in both spellings, is accepted.
  const Case cases[] = {
      {"astronaut.ppm out.rkp", quality},
      {"--encoder quality astronaut.ppm out.rkp", quality},
      {"--quality astronaut.ppm out.rkp", quality},
      {"--quality --encoder=quality astronaut.ppm out.rkp", quality},
      {"--encoder standard astronaut.ppm out.rkp", a_},
      {"--encoder=standard astronaut.ppm --encoder standard out.rkp", a_},
  };
  for (const Case& c : cases) {
    const Outcome r = convert(c.arguments);
    ASSERT_EQ(r.exit_code, 0) << c.arguments << ": " << r.err;
    EXPECT_TRUE(text_of(dir_ / "out.rkp") == c.expected) << c.arguments;
  }

  ASSERT_EQ(convert("astronaut.ppm quality.rkp").exit_code, 0);

  ASSERT_EQ(convert("quality.rkp quality.ppm").exit_code, 0);
  const auto psnr_of = [this](const std::string& picture) {
    const Outcome r = convert("--compare astronaut.ppm " + picture);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The number starts after the first space of "PSNR: x dB". stod stops at the next space, and
    // it would read "inf" as infinity.
    return std::stod(r.out.substr(r.out.find(' ') + 1));
  };
  // "b" is rankpic's expansion of its standard stream; the copy is compared as the standard
  // encoder's result.
  fs::copy_file(dir_ / "b", dir_ / "standard.ppm");
  // A higher PSNR against the original means the quality encoder's picture lies closer to it.
  EXPECT_GT(psnr_of("quality.ppm"), psnr_of("standard.ppm"));
}

TEST_F(Convert, CompareReportsPsnrAndLargestError) {
  std::vector<std::uint8_t> changed = pixels_;
  // One sample moves by exactly 10 and stays within 0..255. A value of 200 becomes 190, and a
  // value of 50 becomes 60.
  changed[12345] = std::uint8_t(changed[12345] >= 128 ? changed[12345] - 10 : changed[12345] + 10);
  write_text(dir_ / "changed.png", png_of(changed));
  write_text(dir_ / "same.png", png_of(pixels_));

  const Outcome same = convert("--compare astronaut.ppm same.png");
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_EQ(same.out, "PSNR: inf dB (identical)\nlargest error: 0\n");
  // One sample off by 10 among 768000: 10 log10(255^2 * 768000 / 100) = 86.98.
  const Outcome one = convert("--from ppm --compare - changed.png <astronaut.ppm");
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.out, "PSNR: 86.98 dB\nlargest error: 10\n");
  // rankpic's own "b" has no extension; its first bytes tell that it is a PPM.
  fs::copy_file(dir_ / "astronaut.ppm", dir_ / "b");
  const Outcome b = convert("--compare same.png b");
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(b.out, "PSNR: inf dB (identical)\nlargest error: 0\n");
}

TEST_F(Convert, FailuresNameTheFileAndLeaveExistingOutputAlone) {
  write_text(dir_ / "keep.rkp", "previous stream");
  write_text(dir_ / "keep.ppm", "previous picture");
  // A run of zero bytes reads as the valid start of a stream that is cut short.
  write_text(dir_ / "bad.rkp", std::string(1000, '\0'));
  std::vector<std::uint8_t> small;
  // A uniform 8 x 4 picture: a readable PNG of the wrong size.
  ASSERT_EQ(write_png(std::vector<std::uint8_t>(8 * 4 * 3, 50), 8, 4, small), "");
  write_text(dir_ / "small.png", as_text(small));
  fs::create_directory(dir_ / "folder.ppm");

  struct Case {
    std::string command;  // run with the converter's name in front
    int exit_code;
    std::string message;  // after "rankpic-convert: "
  };
  write_text(dir_ / "photo.gif", "GIF89a and more");
  const std::string not_a_picture = "not a PPM, PGM, PNG, JPEG or WebP picture, nor a rankpic stream";
  // Exit code 2 is expected for the command-line mistakes in this list, and 1 for failures met
  // while reading or writing files. Each message is one line, prefixed with the program's name.
  const Case cases[] = {
      {"astronaut.ppm keep.gif", 2, "keep.gif: unknown extension \".gif\"; use .rkp, .png, .ppm or .jpg, or give --to"},
      {"astronaut.ppm keep", 2, "keep: no extension; use .rkp, .png, .ppm or .jpg, or give --to"},
      {"astronaut.ppm -", 2, "-: cannot tell the format of standard output; give --to rkp, png, ppm or jpeg"},
      {"'' keep.rkp", 2, "empty file name"},
      {"bad.rkp keep.rkp", 2, "both bad.rkp and keep.rkp are streams; one of them must be a picture"},
      {"--from gif - keep.rkp", 2, "--from: unknown format \"gif\"; use ppm, pgm, png, jpeg, webp or rkp (see --help)"},
      {"--to webp astronaut.ppm keep.rkp", 2, "--to: cannot write \"webp\"; use rkp, png, ppm or jpeg (see --help)"},
      {"--to pgm astronaut.ppm keep.ppm", 2, "--to: cannot write \"pgm\"; use rkp, png, ppm or jpeg (see --help)"},
      {"astronaut.ppm keep.pgm", 2, "keep.pgm: unknown extension \".pgm\"; use .rkp, .png, .ppm or .jpg, or give --to"},
      {"--compare - - <astronaut.ppm", 2, "only one of the pictures can come from standard input"},
      {"--bogus astronaut.ppm keep.rkp", 2, "unknown option --bogus (see --help)"},
      {"astronaut.ppm", 2, "needs INPUT and OUTPUT (see --help)"},
      {"astronaut.ppm keep.rkp third.rkp", 2, "too many arguments (see --help)"},
      {"--compare astronaut.ppm", 2, "--compare needs two pictures (see --help)"},
      {"small.png keep.rkp", 1, "small.png: 8 x 4, expected 640 x 400; give --fit cover, contain or stretch"},
      {"--compare small.png astronaut.ppm", 1, "small.png: 8 x 4, expected 640 x 400"},
      {"missing.ppm keep.rkp", 1, "missing.ppm: No such file or directory"},
      {"folder.ppm keep.rkp", 1, "folder.ppm: Is a directory"},
      {"keep.ppm keep.rkp", 1, "keep.ppm: not a binary PPM or PGM picture (no P6 or P5 at the start)"},
      {"photo.gif keep.rkp", 1, "photo.gif: " + not_a_picture},
      {"photo.gif keep.ppm", 1, "photo.gif: " + not_a_picture},
      {"- keep.ppm <keep.rkp", 1, "standard input: " + not_a_picture},
      {"bad.rkp keep.ppm", 1,
       "bad.rkp: not a rankpic stream, or a damaged one: it ends before the picture is complete"},
      {"--from rkp - keep.ppm <bad.rkp", 1,
       "standard input: not a rankpic stream, or a damaged one: it ends before the picture is complete"},
      {"astronaut.ppm no-such-folder/out.rkp", 1,
       "no-such-folder/out.rkp: cannot create a file in no-such-folder: No such file or directory"},
      {"astronaut.ppm folder.ppm", 1, "folder.ppm: Is a directory"},
  };
  for (const Case& c : cases) {
    const Outcome r = convert(c.command);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.command;
    EXPECT_EQ(r.err, "rankpic-convert: " + c.message + "\n") << c.command;
    // A failure prints nothing on standard output.
    EXPECT_EQ(r.out, "") << c.command;
  }

  // A write that fails part way: a file size limit stops the temporary file,
  // and the stream already there stays as it was (root ignores permissions).
  const Outcome too_large = shell("trap '' XFSZ; ulimit -f 16; " + kConvert + " astronaut.ppm keep.rkp");
  EXPECT_EQ(too_large.exit_code, 1);
  EXPECT_EQ(too_large.err, "rankpic-convert: keep.rkp: File too large\n");

  // Neither the failed write nor any earlier case may touch the files that were already there.
  EXPECT_EQ(text_of(dir_ / "keep.rkp"), "previous stream");
  EXPECT_EQ(text_of(dir_ / "keep.ppm"), "previous picture");
  EXPECT_EQ(entries(), (std::vector<std::string>{"astronaut.ppm", "bad.rkp", "folder.ppm", "keep.ppm", "keep.rkp",
                                                 "photo.gif", "small.png"}))
      << "no temporary file may be left behind";
}

TEST_F(Convert, HelpAndVersionSucceed) {
  const Outcome help = convert("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  // rfind with position 0 tests that the usage line starts the help text.
  EXPECT_EQ(help.out.rfind("Usage: rankpic-convert [OPTIONS] INPUT OUTPUT\n", 0), 0u) << help.out;
  for (const char* word : {"--from", "--to", "--encoder", "--quality", "--jpeg-quality", "--fit", "cover", "contain",
                           "stretch", "--background", "--compare", ".rkp", "PGM", "JPEG", "WebP", "EXIF",
                           "alpha is\nblended over the background", "colour profiles are ignored", "has no effect"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const Outcome version = convert("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("rankpic-convert ") + RANKPIC_VERSION_STRING + "\n");

  // Output that cannot be written is a failure, not a silent success.
  const Outcome full = convert("--version >/dev/full");
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "rankpic-convert: standard output: No space left on device\n");
}

TEST_F(Convert, ReadsEveryFormatByItsContent) {
  const Picture astronaut{kPictureWidth, kPictureHeight, {pixels_.begin(), pixels_.end()}};
  Picture grey = astronaut;
  // The PGM is expected to read back with each pixel's red value in all three channels.
  for (std::size_t i = 0; i < grey.rgb.size(); i += 3) grey.rgb[i + 1] = grey.rgb[i + 2] = grey.rgb[i];
  const test_support::Bytes jpeg = test_support::jpeg_of(astronaut);
  // JPEG loses detail, so the expected pixels are its own decoding rather than the astronaut's.
  const auto decoded_jpeg = test_support::read_as(jpeg, FileFormat::jpeg);
  ASSERT_EQ(decoded_jpeg.error, "");

  struct Case {
    const char* file;  // none of the names tells the format
    test_support::Bytes bytes;
    rankpic::Bytes pixels;  // what the picture reads as
  };
  const Case cases[] = {
      {"ppm.png", test_support::ppm_of(astronaut), astronaut.rgb},
      {"pgm", test_support::pgm_of(astronaut), grey.rgb},
      {"png.jpg", test_support::png_of(astronaut), astronaut.rgb},
      {"jpeg.webp", jpeg, decoded_jpeg.picture.rgb},
      {"webp.ppm", test_support::webp_of(astronaut, true), astronaut.rgb},
  };
  for (const Case& c : cases) {
    write_text(dir_ / c.file, test_support::as_text(c.bytes));
    // Each extension names a different format, so only the content can lead to the right stream,
    // the default quality encoder's one.
    const Outcome r = convert(std::string(c.file) + " out.rkp");
    EXPECT_EQ(r.exit_code, 0) << c.file << ": " << r.err;
    EXPECT_TRUE(text_of(dir_ / "out.rkp") == stream_of(c.pixels)) << c.file;
    // The same content through a pipe must give the same stream as the named file.
    const Outcome piped = shell("cat " + std::string(c.file) + " | " + kConvert + " - --to rkp -");
    EXPECT_EQ(piped.exit_code, 0) << c.file << ": " << piped.err;
    EXPECT_TRUE(piped.out == stream_of(c.pixels)) << c.file;
  }
}

TEST_F(Convert, WritesJpegOfTheChosenQuality) {
  run_rankpic();
  // The pixels of rankpic's expansion, which every JPEG here is made from.
  const std::vector<std::uint8_t> b_pixels(b_.begin() + std::ptrdiff_t(kPpmHeaderBytes), b_.end());
  struct Case {
    std::string arguments;
    int quality;
  };
  // The second and third cases show both spellings of --jpeg-quality. "b" is a PPM known by its
  // content.
  const Case cases[] = {
      {"a.rkp out.jpg", 90},  // the default
      {"--jpeg-quality 50 a.rkp out.jpg", 50},
      {"--jpeg-quality=100 b --to jpeg out.jpg", 100},
  };
  fs::copy_file(dir_ / "a", dir_ / "a.rkp");
  for (const Case& c : cases) {
    const Outcome r = convert(c.arguments);
    ASSERT_EQ(r.exit_code, 0) << c.arguments << ": " << r.err;
    std::vector<std::uint8_t> expected;
    // The expected JPEG is write_jpeg's output for the same pixels and quality. The converter's
    // JPEG has to match it byte for byte.
    ASSERT_EQ(write_jpeg(b_pixels, kPictureWidth, kPictureHeight, c.quality, expected), "");
    EXPECT_TRUE(text_of(dir_ / "out.jpg") == as_text(expected)) << c.arguments;
  }
}

TEST_F(Convert, FitsOtherSizesOnlyWhenAsked) {
  // Wider than 640 x 400, with a marked left edge that cover cuts off.
  const Picture wide = test_support::drawn(1000, 400, [](int x, int y) {
    // 1000 x 400 keeps the height of the target size but not its width, so each fit gives a
    // different result.
    return x < 100 ? test_support::Rgb{255, 0, 0} : test_support::Rgb{(x * 3) % 256, y % 256, 90};
  });
  write_text(dir_ / "wide.png", test_support::as_text(test_support::png_of(wide)));
  const Outcome refused = convert("wide.png wide.rkp");
  EXPECT_EQ(refused.exit_code, 1);
  // Without --fit a picture of another size is refused, with a hint.
  EXPECT_EQ(refused.err,
            "rankpic-convert: wide.png: 1000 x 400, expected 640 x 400; give --fit cover, contain or stretch\n");

  struct Case {
    std::string options;
    Fit fit;
    Colour background;
  };
  const Case cases[] = {
      {"--fit cover", Fit::cover, {}},
      {"--fit=contain", Fit::contain, {}},
      {"--fit contain --background '#FF8000'", Fit::contain, {255, 128, 0}},
      {"--fit contain --background=white", Fit::contain, {255, 255, 255}},
      {"--fit stretch", Fit::stretch, {}},
  };
  for (const Case& c : cases) {
    const Outcome r = convert(c.options + " wide.png fitted.ppm");
    ASSERT_EQ(r.exit_code, 0) << c.options << ": " << r.err;
    Picture fitted;
    // The library's fit_picture gives the expected pixels for the same fit and background.
    ASSERT_EQ(fit_picture(wide, c.fit, c.background, kPictureWidth, kPictureHeight, fitted), "");
    EXPECT_TRUE(pixels_of(dir_ / "fitted.ppm", FileFormat::ppm) == fitted.rgb) << c.options;
  }
  // fitted.ppm now holds the last case's result, stretch, so this is what the cover output is
  // compared with.
  const std::vector<std::uint8_t> covered = pixels_of(dir_ / "fitted.ppm", FileFormat::ppm);
  ASSERT_EQ(convert("--fit cover wide.png cover.ppm").exit_code, 0);
  EXPECT_NE(pixels_of(dir_ / "cover.ppm", FileFormat::ppm), covered) << "cover and stretch differ";
}

TEST_F(Convert, TurnsAPhoneJpegUpright) {
  // Stored on its side, 400 x 640, with orientation 6: upright it is 640 x 400
  // and needs no --fit. Its stored top left corner is red.
  const Picture stored = test_support::drawn(400, 640, [](int x, int y) {
    return x < 64 && y < 64 ? test_support::Rgb{255, 0, 0} : test_support::Rgb{30, 30, 200};
  });
  write_text(dir_ / "photo.jpg",
             test_support::as_text(test_support::with_exif_orientation(test_support::jpeg_of(stored), 6)));
  const Outcome r = convert("photo.jpg photo.ppm");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::uint8_t> upright = pixels_of(dir_ / "photo.ppm", FileFormat::ppm);
  // The size check shows the picture was turned: 640 x 400 without any --fit.
  ASSERT_EQ(upright.size(), kPictureBytes);
  const Picture picture{kPictureWidth, kPictureHeight, {upright.begin(), upright.end()}};
  // x = 629 is ten columns from the right edge, inside the red 64-pixel square once it is turned.
  EXPECT_GT(test_support::pixel_of(picture, 639 - 10, 10).r, 200) << "the red corner turned to the top right";
  EXPECT_LT(test_support::pixel_of(picture, 10, 10).r, 60);
}

TEST_F(Convert, RefusesOptionsThatHaveNoEffect) {
  run_rankpic();
  // Copied so that the input's extension names it as a stream.
  fs::copy_file(dir_ / "a", dir_ / "a.rkp");
  struct Case {
    std::string arguments;
    std::string message;  // after "rankpic-convert: "
  };
  // Every case is a usage error with exit code 2, refused before any output exists.
  const Case cases[] = {
      {"--quality astronaut.ppm out.ppm", "--quality applies only when compressing into a stream"},
      {"--quality a.rkp out.png", "--quality applies only when compressing into a stream"},
      {"--encoder standard astronaut.ppm out.png", "--encoder applies only when compressing into a stream"},
      {"--encoder fast astronaut.ppm out.rkp", "--encoder needs quality or standard (see --help)"},
      {"--encoder= astronaut.ppm out.rkp", "--encoder needs quality or standard (see --help)"},
      {"astronaut.ppm out.rkp --encoder", "--encoder needs quality or standard (see --help)"},
      {"--quality --encoder standard astronaut.ppm out.rkp",
       "--encoder standard and --encoder quality (or --quality) both given (see --help)"},
      {"--jpeg-quality 80 astronaut.ppm out.rkp", "--jpeg-quality applies only to a JPEG output"},
      {"--jpeg-quality 80 a.rkp out.png", "--jpeg-quality applies only to a JPEG output"},
      // A picture without alpha has nothing to blend, nor a stream.
      {"--background red astronaut.ppm out.rkp",
       "--background applies only with --fit contain or to a picture with alpha"},
      {"--fit cover --background red astronaut.ppm out.rkp",
       "--background applies only with --fit contain or to a picture with alpha"},
      {"--background red a.rkp out.png", "--background applies only with --fit contain or to a picture with alpha"},
      {"--fit stretch a.rkp out.png", "--fit applies only to a picture input; a stream is always 640 x 400"},
      {"--fit cover - out.png <a", "--fit applies only to a picture input; a stream is always 640 x 400"},
      {"--compare --to png astronaut.ppm b", "--to has no effect with --compare"},
      {"--compare --quality astronaut.ppm b", "--quality has no effect with --compare"},
      {"--compare --encoder=standard astronaut.ppm b", "--encoder has no effect with --compare"},
      {"--compare --jpeg-quality 80 astronaut.ppm b", "--jpeg-quality has no effect with --compare"},
      {"--compare --fit cover astronaut.ppm b", "--fit has no effect with --compare"},
      {"--compare --background red astronaut.ppm b", "--background has no effect with --compare"},
      {"--jpeg-quality 0 a.rkp out.jpg", "--jpeg-quality needs a number from 1 to 100 (see --help)"},
      {"--jpeg-quality 9x a.rkp out.jpg", "--jpeg-quality needs a number from 1 to 100 (see --help)"},
      {"--fit fill astronaut.ppm out.rkp", "--fit needs cover, contain or stretch (see --help)"},
      {"--fit contain --background '#12345' astronaut.ppm out.rkp",
       "--background needs #rrggbb or one of black, white, grey, red, green, blue, yellow, cyan, magenta (see --help)"},
  };
  for (const Case& c : cases) {
    const Outcome r = convert(c.arguments);
    EXPECT_EQ(r.exit_code, 2) << c.arguments;
    EXPECT_EQ(r.err, "rankpic-convert: " + c.message + "\n") << c.arguments;
  }
  // Only run_rankpic's files and the copy remain, so no refused case wrote anything.
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "a.rkp", "astronaut.ppm", "b"})) << "nothing written";

  // Where each has an effect, it is taken.
  for (const std::string arguments :
       {"--quality astronaut.ppm out.rkp", "--encoder standard astronaut.ppm out.rkp",
        "--jpeg-quality 80 a.rkp out.jpg", "--fit contain --background red astronaut.ppm out.png",
        "--fit cover astronaut.ppm out.jpg", "--from ppm --compare - b <astronaut.ppm"}) {
    const Outcome r = convert(arguments);
    EXPECT_EQ(r.exit_code, 0) << arguments << ": " << r.err;
  }
}

TEST_F(Convert, BlendsAlphaOverTheBackground) {
  // Transparent magenta on the left, orange at alpha 128 on the right: 640 x
  // 400, and twice that for the fits.
  const auto rgba_of = [](std::uint32_t width, std::uint32_t height) {
    test_support::Bytes rgba;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const bool left = x < width / 2;
        // Left pixels are magenta with alpha 0, so the background alone shows. Right pixels are
        // orange (200, 100, 0) with alpha 128.
        for (const int v : {left ? 255 : 200, left ? 0 : 100, left ? 255 : 0, left ? 0 : 128}) {
          rgba.push_back(std::uint8_t(v));
        }
      }
    }
    return test_support::png_rgba_of(width, height, rgba);
  };
  write_text(dir_ / "alpha.png", test_support::as_text(rgba_of(640, 400)));
  // 1280 x 800 has the shape of 640 x 400. Cover, contain and stretch all halve it with no crop
  // and no border, so both sampled points stay in their halves.
  write_text(dir_ / "large.png", test_support::as_text(rgba_of(1280, 800)));
  struct Case {
    std::string arguments;
    test_support::Rgb left, right;  // (200 * 128 + under * 127 + 127) / 255 on the right
  };
  // With black below: (200 * 128 + 127) / 255 = 100, (100 * 128 + 127) / 255 = 50, and 127 / 255 =
  // 0. With white below, red is (25600 + 255 * 127 + 127) / 255 = 227.
  const Case cases[] = {
      {"alpha.png out.ppm", {0, 0, 0}, {100, 50, 0}},  // black unless told
      {"--background '#0000FF' alpha.png out.ppm", {0, 0, 255}, {100, 50, 127}},
      {"--background white --fit cover large.png out.ppm", {255, 255, 255}, {227, 177, 127}},
      {"--background=grey --fit stretch large.png out.ppm", {128, 128, 128}, {164, 114, 64}},
      {"--background white --fit contain large.png out.ppm", {255, 255, 255}, {227, 177, 127}},
  };
  for (const Case& c : cases) {
    const Outcome r = convert(c.arguments);
    ASSERT_EQ(r.exit_code, 0) << c.arguments << ": " << r.err;
    const std::vector<std::uint8_t> rgb = pixels_of(dir_ / "out.ppm", FileFormat::ppm);
    const Picture picture{kPictureWidth, kPictureHeight, {rgb.begin(), rgb.end()}};
    // x = 100 and x = 540 sit well inside the left and right halves, which meet at x = 320.
    EXPECT_EQ(test_support::pixel_of(picture, 100, 200), c.left) << c.arguments;
    EXPECT_EQ(test_support::pixel_of(picture, 540, 200), c.right) << c.arguments;
  }
}

TEST_F(Convert, DamagedFilesOfEachFormatGiveOneLine) {
  const Picture picture = test_support::drawn(640, 400, [](int x, int y) {
    return test_support::Rgb{x % 256, y % 256, (x + y) % 256};
  });
  struct Case {
    FileFormat format;
    std::string name, message;
  };
  const Case cases[] = {
      {FileFormat::ppm, "cut.ppm", "cut.ppm: truncated PPM"},
      {FileFormat::pgm, "cut.pgm", "cut.pgm: truncated PGM"},
      {FileFormat::png, "cut.png", "cut.png: truncated PNG"},
      {FileFormat::jpeg, "cut.jpg", "cut.jpg: truncated JPEG"},
      {FileFormat::webp, "cut.webp", "cut.webp: truncated WebP"},
  };
  for (const Case& c : cases) {
    const test_support::Bytes whole = test_support::file_of(picture, c.format);
    // Each file is cut to the first half of its bytes.
    write_text(dir_ / c.name, test_support::as_text({whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)}));
    const Outcome r = convert(c.name + " out.rkp");
    EXPECT_EQ(r.exit_code, 1) << c.name;
    // Whatever the format, a damaged file gives exactly one line naming it and its format.
    EXPECT_EQ(r.err, "rankpic-convert: " + c.message + "\n");
  }
}

TEST_F(Convert, HostilePngsEndPromptly) {
  const Picture picture = test_support::drawn(640, 400, [](int x, int y) {
    return test_support::Rgb{x % 256, y % 256, 40};
  });
  const test_support::Bytes start = test_support::png_start(640, 400);
  const test_support::Bytes image = test_support::png_chunk("IDAT", test_support::png_image_data(picture));

  // An endless run of ancillary chunks through a pipe: 1 MiB of them, sent over and over.
  test_support::Bytes chunks;
  // 1000-byte tEXt chunks are added until they make up at least 1 MiB.
  while (chunks.size() < (1u << 20)) {
    const test_support::Bytes chunk = test_support::png_chunk("tEXt", test_support::Bytes(1000, 'x'));
    chunks.insert(chunks.end(), chunk.begin(), chunk.end());
  }
  write_text(dir_ / "start.png", test_support::as_text(start));
  write_text(dir_ / "chunks", test_support::as_text(chunks));
  // The loop sends the chunks until cat fails once the converter has gone. cat's complaint is
  // discarded, and timeout bounds the run if the converter kept reading.
  const Outcome endless =
      shell("{ cat start.png; while cat chunks 2>/dev/null; do :; done; } | timeout 120 " + kConvert + " - out.rkp");
  EXPECT_EQ(endless.exit_code, 1);
  // The converter must give up once more than 64 MiB come before any pixel data.
  EXPECT_EQ(endless.err, "rankpic-convert: standard input: more than 64 MiB before the pixels\n");

  // A sparse file of 8.6 GB: the picture, then four chunks of 2 GB with wrong
  // CRCs. A reader that went past the last row would read them all and fail.
  {
    std::ofstream file(dir_ / "sparse.png", std::ios::binary);
    file << test_support::as_text(start) << test_support::as_text(image);
    for (int i = 0; i < 4; ++i) {
      // Each chunk header claims 0x7FFFFFFF bytes of type "zzZz". A lowercase first letter marks a
      // chunk that a PNG reader may skip.
      file << std::string(
          "\x7F\xFF\xFF\xFF"
          "zzZz",
          8);
      // The seek skips the data and the 4-byte CRC, leaving a hole that reads as zeros. Four of
      // these make about 8.6 GB without the bytes being stored.
      file.seekp(std::streamoff{0x7FFFFFFF} + 4, std::ios::cur);
    }
    // IEND is written after the fourth hole, so the file really reaches its full size.
    file << test_support::as_text(test_support::png_chunk("IEND", {}));
  }
  // The size check confirms that the holes made the file as large as intended.
  ASSERT_GT(fs::file_size(dir_ / "sparse.png"), 8'000'000'000u);
  const Outcome sparse = convert("sparse.png sparse.rkp");
  EXPECT_EQ(sparse.exit_code, 0) << sparse.err;
  // Success with the right stream shows that the reader stopped after the last row of pixels and
  // never reached the damaged chunks.
  EXPECT_TRUE(text_of(dir_ / "sparse.rkp") == stream_of(picture.rgb));
}

}  // namespace
}  // namespace rankpic
