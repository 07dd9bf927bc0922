// rankpic-convert end to end, in a scratch directory of its own per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "picture_files/png.h"
#include "picture_files/ppm.h"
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

std::string as_text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

const std::string kConvert = quoted(RANKPIC_CONVERT_PROGRAM);
const std::string kRankpic = quoted(RANKPIC_PROGRAM);

class Convert : public test_support::ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    fs::copy_file(test_support::pictures_dir() + "/astronaut.ppm", dir_ / "astronaut.ppm");
    std::FILE* file = std::fopen((dir_ / "astronaut.ppm").c_str(), "rb");
    ASSERT_EQ(read_ppm_rgb(file, std::span<std::uint8_t, kImageBytes>(pixels_)), "");
    std::fclose(file);
  }

  Outcome convert(const std::string& arguments) { return shell(kConvert + " " + arguments); }

  // What the rankpic program makes of astronaut.ppm: "a", and "b" from that "a".
  void run_rankpic() {
    ASSERT_EQ(shell(kRankpic + " astronaut.ppm").exit_code, 0);
    ASSERT_EQ(shell(kRankpic).exit_code, 0);
    a_ = text_of(dir_ / "a");
    b_ = text_of(dir_ / "b");
    ASSERT_EQ(b_.size(), kPpmHeaderBytes + kImageBytes);
  }

  std::string png_of(std::span<const std::uint8_t> rgb) {
    std::vector<std::uint8_t> png;
    EXPECT_EQ(write_png(rgb, kPictureWidth, kPictureHeight, png), "");
    return as_text(png);
  }

  std::vector<std::uint8_t> pixels_of_png(const fs::path& path) {
    std::vector<std::uint8_t> rgb;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file) return rgb;
    EXPECT_EQ(read_png(file, kPictureWidth, kPictureHeight, rgb), "") << path;
    std::fclose(file);
    return rgb;
  }

  std::vector<std::uint8_t> pixels_ = std::vector<std::uint8_t>(kPictureBytes);
  std::string a_, b_;
};

TEST_F(Convert, EveryFormatPairGivesWhatRankpicGives) {
  run_rankpic();
  const std::string b_pixels = b_.substr(kPpmHeaderBytes);
  write_text(dir_ / "astronaut.png", png_of(pixels_));  // the same picture as PNG

  struct Case {
    std::string arguments, output, expected;
  };
  const Case cases[] = {
      {"astronaut.ppm from-ppm.rkp", "from-ppm.rkp", a_},
      {"astronaut.png from-png.rkp", "from-png.rkp", a_},
      {"--from rkp a expanded.ppm", "expanded.ppm", b_},  // "a" has no extension to tell
      {"astronaut.ppm converted.png", "converted.png", png_of(pixels_)},
      {"astronaut.png converted.ppm", "converted.ppm", text_of(dir_ / "astronaut.ppm")},
      {"astronaut.ppm --to=png copy.PPM", "copy.PPM", png_of(pixels_)},
  };
  for (const Case& c : cases) {
    const Outcome r = convert(c.arguments);
    EXPECT_EQ(r.exit_code, 0) << c.arguments << ": " << r.err;
    EXPECT_EQ(r.out + r.err, "") << c.arguments;
    EXPECT_TRUE(text_of(dir_ / c.output) == c.expected) << c.arguments;
  }

  ASSERT_EQ(convert("from-png.rkp expanded.png").exit_code, 0);
  EXPECT_TRUE(as_text(pixels_of_png(dir_ / "expanded.png")) == b_pixels);
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"a", "astronaut.png", "astronaut.ppm", "b", "converted.png", "converted.ppm",
                                      "copy.PPM", "expanded.png", "expanded.ppm", "from-png.rkp", "from-ppm.rkp"}));
}

TEST_F(Convert, PipesThroughStandardInputAndOutput) {
  run_rankpic();
  write_text(dir_ / "astronaut.png", png_of(pixels_));

  const Outcome chain = shell("cat astronaut.ppm | " + kConvert + " --from ppm - --to rkp - | " + kConvert +
                              " --from rkp - --to png - >out.png");
  EXPECT_EQ(chain.exit_code, 0) << chain.err;
  EXPECT_TRUE(as_text(pixels_of_png(dir_ / "out.png")) == b_.substr(kPpmHeaderBytes));

  EXPECT_EQ(convert("--from=png - stdin.rkp <astronaut.png").exit_code, 0);
  EXPECT_TRUE(text_of(dir_ / "stdin.rkp") == a_);
  const Outcome to_stdout = convert("astronaut.ppm --to rkp -");
  EXPECT_EQ(to_stdout.exit_code, 0);
  EXPECT_TRUE(to_stdout.out == a_);
  const Outcome ppm_out = convert("--from rkp - --to ppm - <a");
  EXPECT_TRUE(ppm_out.out == b_);

  // An endless input must not keep the converter reading: it takes no more
  // than the longest stream, decodes what it needs and stops.
  const Outcome endless = shell("{ cat a; yes; } | timeout 60 " + kConvert + " --from rkp - endless.ppm");
  EXPECT_EQ(endless.exit_code, 0) << endless.err;
  EXPECT_TRUE(text_of(dir_ / "endless.ppm") == b_);
}

TEST_F(Convert, QualityEncoderWritesTheApisQualityStream) {
  run_rankpic();
  ASSERT_EQ(convert("--quality astronaut.ppm quality.rkp").exit_code, 0);
  const std::string quality = text_of(dir_ / "quality.rkp");
  EXPECT_TRUE(quality == as_text(encode(pixels_, Encoder::quality).value().stream));
  EXPECT_NE(quality, a_);

  ASSERT_EQ(convert("quality.rkp quality.ppm").exit_code, 0);
  const auto psnr_of = [this](const std::string& picture) {
    const Outcome r = convert("--compare astronaut.ppm " + picture);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return std::stod(r.out.substr(r.out.find(' ') + 1));
  };
  fs::copy_file(dir_ / "b", dir_ / "standard.ppm");
  EXPECT_GT(psnr_of("quality.ppm"), psnr_of("standard.ppm"));
}

TEST_F(Convert, CompareReportsPsnrAndLargestError) {
  std::vector<std::uint8_t> changed = pixels_;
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
  // rankpic's own "b" has no extension; --from names its format.
  fs::copy_file(dir_ / "astronaut.ppm", dir_ / "b");
  const Outcome b = convert("--from ppm --compare same.png b");
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(b.out, "PSNR: inf dB (identical)\nlargest error: 0\n");
}

TEST_F(Convert, FailuresNameTheFileAndLeaveExistingOutputAlone) {
  write_text(dir_ / "keep.rkp", "previous stream");
  write_text(dir_ / "keep.ppm", "previous picture");
  write_text(dir_ / "bad.rkp", std::string(1000, '\0'));
  std::vector<std::uint8_t> small;
  ASSERT_EQ(write_png(std::vector<std::uint8_t>(8 * 4 * 3, 50), 8, 4, small), "");
  write_text(dir_ / "small.png", as_text(small));
  fs::create_directory(dir_ / "folder.ppm");

  struct Case {
    std::string command;  // run with the converter's name in front
    int exit_code;
    std::string message;  // after "rankpic-convert: "
  };
  const Case cases[] = {
      {"photo.jpg keep.rkp", 2, "photo.jpg: unknown extension \".jpg\"; use .ppm, .png or .rkp, or give --from"},
      {"astronaut.ppm keep", 2, "keep: no extension; use .ppm, .png or .rkp, or give --to"},
      {"- keep.rkp", 2, "-: cannot tell the format of standard input; give --from ppm, png or rkp"},
      {"'' keep.rkp", 2, "empty file name"},
      {"bad.rkp keep.rkp", 2, "both bad.rkp and keep.rkp are streams; one of them must be a picture"},
      {"--quality astronaut.ppm keep.ppm", 2, "--quality applies only when compressing into a stream"},
      {"--from gif - keep.rkp", 2, "--from: unknown format \"gif\"; use ppm, png or rkp (see --help)"},
      {"--bogus astronaut.ppm keep.rkp", 2, "unknown option --bogus (see --help)"},
      {"astronaut.ppm", 2, "needs INPUT and OUTPUT (see --help)"},
      {"small.png keep.rkp", 1, "small.png: 8 x 4, expected 640 x 400"},
      {"missing.ppm keep.rkp", 1, "missing.ppm: No such file or directory"},
      {"folder.ppm keep.rkp", 1, "folder.ppm: Is a directory"},
      {"keep.ppm keep.rkp", 1, "keep.ppm: not a binary PPM picture (no P6 at the start)"},
      {"bad.rkp keep.ppm", 1, "bad.rkp: compressed stream ends early"},
      {"--from rkp - keep.ppm <bad.rkp", 1, "standard input: compressed stream ends early"},
      {"astronaut.ppm no-such-folder/out.rkp", 1, "no-such-folder/out.rkp: No such file or directory"},
      {"astronaut.ppm folder.ppm", 1, "folder.ppm: Is a directory"},
  };
  for (const Case& c : cases) {
    const Outcome r = convert(c.command);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.command;
    EXPECT_EQ(r.err, "rankpic-convert: " + c.message + "\n") << c.command;
    EXPECT_EQ(r.out, "") << c.command;
  }

  // A write that fails part way: a file size limit stops the temporary file,
  // and the stream already there stays as it was (root ignores permissions).
  const Outcome too_large = shell("trap '' XFSZ; ulimit -f 16; " + kConvert + " astronaut.ppm keep.rkp");
  EXPECT_EQ(too_large.exit_code, 1);
  EXPECT_EQ(too_large.err, "rankpic-convert: keep.rkp: File too large\n");

  EXPECT_EQ(text_of(dir_ / "keep.rkp"), "previous stream");
  EXPECT_EQ(text_of(dir_ / "keep.ppm"), "previous picture");
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"astronaut.ppm", "bad.rkp", "folder.ppm", "keep.ppm", "keep.rkp", "small.png"}))
      << "no temporary file may be left behind";
}

TEST_F(Convert, HelpAndVersionSucceed) {
  const Outcome help = convert("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: rankpic-convert [OPTIONS] INPUT OUTPUT\n", 0), 0u) << help.out;
  for (const char* word : {"--from", "--to", "--quality", "--compare", ".rkp", "alpha is\ndropped"}) {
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

}  // namespace
}  // namespace rankpic
