// The program end to end, in a scratch directory of its own per test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/image_codec.h"
#include "picture_files/ppm.h"
#include "scratch_directory.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

namespace fs = std::filesystem;

using test_support::Outcome;
using test_support::quoted;
using test_support::text_of;
using test_support::write_text;

class CommandLine : public test_support::ScratchDirectory {
 protected:
  Outcome run(const std::vector<std::string>& args) {
    std::string command = quoted(RANKPIC_PROGRAM);
    for (const std::string& a : args) {
      command += ' ';
      command += quoted(a);
    }
    return shell(command);
  }

  // What the library makes of a picture: the stream, and the PPM a decoder gives back.
  static std::pair<std::string, std::string> expected_files(const std::string& picture_path) {
    auto buffer = test_support::blank_picture();
    std::FILE* file = std::fopen(picture_path.c_str(), "rb");
    EXPECT_EQ(read_ppm(file, *buffer), "");
    std::fclose(file);
    const auto stream = test_support::compress(*buffer);
    const auto ppm = test_support::ppm_file(*buffer);
    return {std::string(stream.begin(), stream.end()), std::string(ppm.begin(), ppm.end())};
  }

  void expect_only(const std::vector<std::string>& names) {
    EXPECT_EQ(entries(), names) << "no temporary file may be left behind";
  }
};

const std::string kAstronaut = test_support::pictures_dir() + "/astronaut.ppm";

TEST_F(CommandLine, CompressesThenExpandsSilently) {
  const auto [stream, ppm] = expected_files(kAstronaut);
  const Outcome compress = run({kAstronaut});
  EXPECT_EQ(compress.exit_code, 0);
  EXPECT_EQ(compress.out + compress.err, "");
  EXPECT_TRUE(text_of(dir_ / "a") == stream);

  const Outcome expand = run({});
  EXPECT_EQ(expand.exit_code, 0);
  EXPECT_EQ(expand.out + expand.err, "");
  EXPECT_TRUE(text_of(dir_ / "b") == ppm);
  expect_only({"a", "b"});

  struct stat info {};
  ASSERT_EQ(stat((dir_ / "b").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IRGRP, 0u) << "created with the usual permissions, not a private temporary's";
}

TEST_F(CommandLine, UsesOnlyTheFirstArgumentAndCompressesAPictureNamedA) {
  fs::copy_file(kAstronaut, dir_ / "a");
  const auto [stream, ppm] = expected_files(kAstronaut);
  const Outcome compress = run({"a", "ignored", "--also-ignored"});
  EXPECT_EQ(compress.exit_code, 0) << compress.err;
  EXPECT_TRUE(text_of(dir_ / "a") == stream);
  expect_only({"a"});
}

TEST_F(CommandLine, FailuresNameTheFileAndLeaveExistingOutputAlone) {
  write_text(dir_ / "a", "previous a");
  write_text(dir_ / "b", "previous b");
  write_text(dir_ / "small.ppm", "P6\n800 600\n255\n");
  write_text(dir_ / "short.ppm", std::string("P6\n640 400\n255\n") + std::string(1000, 'x'));
  fs::create_directory(dir_ / "folder.ppm");

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"missing.ppm"}, "rankpic: missing.ppm: No such file or directory\n"},
      {{""}, "rankpic: empty file name\n"},
      {{"small.ppm"}, "rankpic: small.ppm: 800 x 600, expected 640 x 400\n"},
      {{"short.ppm"}, "rankpic: short.ppm: truncated: 1000 of 768000 pixel bytes\n"},
      {{"folder.ppm"}, "rankpic: folder.ppm: Is a directory\n"},
      {{},
       "rankpic: a: damaged compressed stream: rank past the end of the symbol list\n"},  // "previous a" is no stream
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_NE(r.exit_code, 0) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(text_of(dir_ / "a"), "previous a");
    EXPECT_EQ(text_of(dir_ / "b"), "previous b");
  }
  expect_only({"a", "b", "folder.ppm", "short.ppm", "small.ppm"});
}

TEST_F(CommandLine, ExpandingReportsAMissingOrDamagedStream) {
  const Outcome missing = run({});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_EQ(missing.err, "rankpic: a: No such file or directory\n");

  write_text(dir_ / "a", std::string(1000, '\0'));  // a valid start, cut short
  const Outcome damaged = run({});
  EXPECT_NE(damaged.exit_code, 0);
  EXPECT_EQ(damaged.err, "rankpic: a: compressed stream ends early\n");
  expect_only({"a"});
}

TEST_F(CommandLine, AnOutputThatCannotBeWrittenIsAFailure) {
  fs::create_directory(dir_ / "a");  // a file cannot replace a directory
  const Outcome compress = run({kAstronaut});
  EXPECT_NE(compress.exit_code, 0);
  EXPECT_EQ(compress.err, "rankpic: a: Is a directory\n");
  fs::remove(dir_ / "a");

  ASSERT_EQ(run({kAstronaut}).exit_code, 0);
  fs::create_directory(dir_ / "b");
  const Outcome expand = run({});
  EXPECT_NE(expand.exit_code, 0);
  EXPECT_EQ(expand.err, "rankpic: b: Is a directory\n");
  expect_only({"a", "b"});
}

TEST_F(CommandLine, AFullDiskIsAFailureAndLeavesNoPartialFile) {
  // A 64 KiB file system cannot hold the stream of a photograph.
  const fs::path tiny = dir_ / "tiny";
  fs::create_directory(tiny);
  const std::string mount = "mount -t tmpfs -o size=64k tmpfs " + quoted(tiny.string()) + " 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    std::string command;
    ~Unmount() { EXPECT_EQ(std::system(command.c_str()), 0) << command; }
  } unmount{"umount " + quoted(tiny.string())};
  write_text(tiny / "a", "previous a");
  const std::string command = "cd " + quoted(tiny.string()) + " && " + quoted(RANKPIC_PROGRAM) + " " +
                              quoted(kAstronaut) + " 2>" + quoted((dir_ / "stderr.txt").string());
  const int status = std::system(command.c_str());
  EXPECT_NE(status, 0);
  EXPECT_EQ(text_of(dir_ / "stderr.txt"), "rankpic: a: No space left on device\n");
  EXPECT_EQ(text_of(tiny / "a"), "previous a");
  EXPECT_EQ(std::distance(fs::directory_iterator(tiny), fs::directory_iterator()), 1);
}

TEST_F(CommandLine, ReadsNoMoreOfAThanAStreamCanNeed) {
  // An endless "a" must not keep the program reading: a named pipe fed forever.
  const auto [stream, ppm] = expected_files(kAstronaut);
  ASSERT_EQ(mkfifo((dir_ / "a").c_str(), 0644), 0);
  const std::string feeder =
      "(cat " + quoted((dir_ / "stream").string()) + "; yes) > " + quoted((dir_ / "a").string()) + " 2>/dev/null &";
  write_text(dir_ / "stream", stream);
  ASSERT_EQ(std::system(feeder.c_str()), 0);
  const Outcome expand = run({});
  EXPECT_EQ(expand.exit_code, 0) << expand.err;
  EXPECT_TRUE(text_of(dir_ / "b") == ppm);
}

}  // namespace
}  // namespace rankpic
