// The program end to end, in a scratch directory of its own per test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "picture_files/ppm.h"
#include "rankpic/rankpic.h"
#include "scratch_directory.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

namespace fs = std::filesystem;

using test_support::Outcome;
using test_support::quoted;
using test_support::text_of;
using test_support::write_text;

// The programs as a shell runs them; the converter is empty where it is not built.
const std::string kRankpic = test_support::command_for(RANKPIC_PROGRAM);
const std::string kConvert =
    std::string(RANKPIC_CONVERT_PROGRAM).empty() ? "" : test_support::command_for(RANKPIC_CONVERT_PROGRAM);

class CommandLine : public test_support::ScratchDirectory {
 protected:
  Outcome run(const std::vector<std::string>& args) {
    std::string command = kRankpic;
    for (const std::string& a : args) {
      command += ' ';
      command += quoted(a);
    }
    return shell(command);
  }

  // What the library makes of a picture: the stream, and the PPM a decoder gives back.
  static std::pair<std::string, std::string> expected_files(const std::string& picture_path) {
    const auto buffer = test_support::picture_file(picture_path);
    const auto stream = test_support::compress(*buffer);
    const auto ppm = test_support::ppm_file(*buffer);
    return {std::string(stream.begin(), stream.end()), std::string(ppm.begin(), ppm.end())};
  }

  void expect_only(const std::vector<std::string>& names) {
    EXPECT_EQ(entries(), names) << "no temporary file may be left behind";
  }
};

const std::string kAstronaut = test_support::pictures_dir() + "/astronaut.ppm";
const fs::path kCorpus = fs::path(test_support::pictures_dir()).parent_path() / "fuzz" / "corpus" / "decode";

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

TEST_F(CommandLine, HelpAndVersionPrintAndTouchNoFile) {
  write_text(dir_ / "a", "previous a");
  write_text(dir_ / "b", "previous b");
  fs::copy_file(kAstronaut, dir_ / "--help");
  for (const std::string option : {"--help", "-h", "--version"}) {
    const Outcome r = run({option, "ignored"});
    EXPECT_EQ(r.exit_code, 0) << option;
    EXPECT_EQ(r.err, "") << option;
    if (option == "--version") {
      EXPECT_EQ(r.out, std::string("rankpic ") + RANKPIC_VERSION_STRING + "\n");
    } else {
      EXPECT_EQ(r.out.rfind("Usage: rankpic PICTURE.ppm", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("rankpic ./--help"), std::string::npos) << "how to compress a picture named --help";
    }
    EXPECT_EQ(text_of(dir_ / "a"), "previous a") << option;
    EXPECT_EQ(text_of(dir_ / "b"), "previous b") << option;
  }
  expect_only({"--help", "a", "b"});

  // Text that cannot be written is a failure, not a silent success.
  const Outcome full = shell(kRankpic + " --version >/dev/full");
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "rankpic: standard output: No space left on device\n");

  // Anything else is a picture's name, as the usage says.
  const Outcome other = run({"--verbose"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_EQ(other.err, "rankpic: --verbose: No such file or directory\n");
  ASSERT_EQ(run({"./--help"}).exit_code, 0);
  EXPECT_TRUE(text_of(dir_ / "a") == expected_files(kAstronaut).first);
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
       "rankpic: a: not a rankpic stream, or a damaged one: rank past the end of the symbol list\n"},  // "previous a"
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

  // A file that is no stream at all reads as a damaged one: the message says both.
  const std::string stream = expected_files(kAstronaut).first;
  struct Case {
    std::string a, detail;
  };
  const Case cases[] = {
      {std::string(1000, '\0'), "it ends before the picture is complete"},  // a valid start, cut short
      {stream.substr(0, stream.size() / 2), "it ends before the picture is complete"},
      {"# rankpic\n\nA small, exact and fast codec for true-colour pictures.\n",  // a README copied to "a"
       "upper-neighbour symbol in the first row of a plane"},
      {text_of(kAstronaut), "upper-neighbour symbol in the first row of a plane"},
      {text_of(kCorpus / "escape_of_listed"), "escape of a symbol already listed"},
      {"previous a", "rank past the end of the symbol list"},
  };
  for (const Case& c : cases) {
    write_text(dir_ / "a", c.a);
    const Outcome damaged = run({});
    EXPECT_EQ(damaged.exit_code, 1);
    EXPECT_EQ(damaged.err, "rankpic: a: not a rankpic stream, or a damaged one: " + c.detail + "\n");
    EXPECT_EQ(damaged.out, "");
  }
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

// An output whose directory takes no new file: the message names the
// directory, not the output, whose own permissions are not the trouble.
TEST_F(CommandLine, ADirectoryThatTakesNoNewFileIsNamed) {
  const Outcome gone = shell("mkdir gone && cd gone && rmdir ../gone && " + kRankpic + " " + quoted(kAstronaut));
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.err, "rankpic: cannot create a file in .: No such file or directory\n");

  // Root may write anywhere: a directory without write permission stops only
  // someone else, so root runs the programs as nobody.
  std::string as_user;
  if (geteuid() == 0) {
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    fs::permissions(dir_, fs::perms(0755));
    if (shell(as_user + "test -x " + quoted(RANKPIC_PROGRAM)).exit_code ||
        (!kConvert.empty() && shell(as_user + "test -x " + quoted(RANKPIC_CONVERT_PROGRAM)).exit_code)) {
      GTEST_SKIP() << "cannot run the programs as another user here";
    }
  }
  fs::create_directory(dir_ / "locked");
  fs::copy_file(kAstronaut, dir_ / "astronaut.ppm");
  ASSERT_EQ(shell("cd locked && " + kRankpic + " ../astronaut.ppm").exit_code, 0);
  fs::permissions(dir_ / "locked", fs::perms(0555));
  const std::string stream = text_of(dir_ / "locked" / "a");
  // A damaged stream is the reason given first, whether or not "b" could be made.
  fs::create_directory(dir_ / "damaged");
  write_text(dir_ / "damaged" / "a", "previous a");
  fs::permissions(dir_ / "damaged", fs::perms(0555));

  struct Case {
    std::string directory, command, message;
  };
  std::vector<Case> cases = {
      {"locked", kRankpic + " ../astronaut.ppm", "rankpic: cannot create a file in .: Permission denied\n"},
      {"locked", kRankpic, "rankpic: cannot create a file in .: Permission denied\n"},
      {"damaged", kRankpic,
       "rankpic: a: not a rankpic stream, or a damaged one: rank past the end of the symbol list\n"},
  };
  if (!kConvert.empty()) {
    cases.push_back({"locked", kConvert + " ../astronaut.ppm out.rkp",
                     "rankpic-convert: out.rkp: cannot create a file in .: Permission denied\n"});
  }
  for (const Case& c : cases) {
    const Outcome r = shell("cd " + c.directory + " && " + as_user + c.command);
    EXPECT_EQ(r.exit_code, 1) << c.command;
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_TRUE(text_of(dir_ / "locked" / "a") == stream);
  for (const char* directory : {"locked", "damaged"}) {
    fs::permissions(dir_ / directory, fs::perms(0755));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / directory), fs::directory_iterator()), 1) << directory;
  }
}

// A replaced output is the same file to everyone who could use the old one:
// its permission bits stay, and so do owner and group where root writes it.
TEST_F(CommandLine, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  fs::copy_file(kAstronaut, dir_ / "astronaut.ppm");
  const auto [stream, ppm] = expected_files(kAstronaut);
  struct Program {
    std::string command, output, contents;
  };
  std::vector<Program> programs = {
      {kRankpic + " astronaut.ppm", "a", stream}, {kRankpic, "b", ppm},  // from the "a" just made
  };
  if (!kConvert.empty())
    programs.push_back({kConvert + " --encoder standard astronaut.ppm out.rkp", "out.rkp", stream});
  const auto mode_of = [this](const std::string& name) {
    struct stat info {};
    EXPECT_EQ(lstat((dir_ / name).c_str(), &info), 0) << name;
    return info;
  };

  // With the set-user-ID, set-group-ID and sticky bits too, which only a
  // mode of 07777 carries over.
  for (const unsigned mode : {0600u, 0640u, 0444u, 0751u, 02754u, 04755u, 01644u}) {
    for (const Program& p : programs) {
      SCOPED_TRACE(p.output + " of mode " + std::to_string(mode));
      write_text(dir_ / p.output, "old contents");
      ASSERT_EQ(chmod((dir_ / p.output).c_str(), mode), 0);
      const Outcome r = shell(p.command);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(text_of(dir_ / p.output) == p.contents);
      EXPECT_EQ(mode_of(p.output).st_mode & 07777, mode);
    }
  }

  for (const unsigned mask : {022u, 077u, 027u}) {
    for (const Program& p : programs) {
      SCOPED_TRACE("new " + p.output + " under umask " + std::to_string(mask));
      fs::remove(dir_ / p.output);  // "b" is made from the "a" made just before
      const Outcome r = shell("umask " + std::to_string(mask / 8 / 8) + std::to_string(mask / 8 % 8) +
                              std::to_string(mask % 8) + " && " + p.command);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(mode_of(p.output).st_mode & 07777, 0666 & ~mask);
    }
  }

  // A symbolic link is itself replaced; what it points to stays as it was.
  write_text(dir_ / "elsewhere", "elsewhere");
  for (const Program& p : programs) {
    fs::remove(dir_ / p.output);
    fs::create_symlink("elsewhere", dir_ / p.output);
    const Outcome r = shell("umask 022 && " + p.command);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(S_ISREG(mode_of(p.output).st_mode)) << p.output;
    EXPECT_EQ(mode_of(p.output).st_mode & 07777, 0644u) << p.output;
    EXPECT_TRUE(text_of(dir_ / p.output) == p.contents) << p.output;
  }
  EXPECT_EQ(text_of(dir_ / "elsewhere"), "elsewhere");

  if (geteuid() != 0) return;  // only root can hand a file to someone else
  // A chown clears the set-ID bits, so they must be set after it.
  for (const Program& p : programs) {
    ASSERT_EQ(chown((dir_ / p.output).c_str(), 4321, 8765), 0);
    ASSERT_EQ(chmod((dir_ / p.output).c_str(), 06750), 0);
    const Outcome r = shell(p.command);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const struct stat info = mode_of(p.output);
    EXPECT_EQ(info.st_uid, 4321u) << p.output;
    EXPECT_EQ(info.st_gid, 8765u) << p.output;
    EXPECT_EQ(info.st_mode & 07777, 06750u) << p.output;
  }
}

TEST_F(CommandLine, AFullDiskIsAFailureAndLeavesNoPartialFile) {
  // 64 KiB cannot hold the stream of a photograph; 512 KiB holds the stream
  // but not the picture, whose pages cannot be reserved either.
  const std::string stream = expected_files(kAstronaut).first;
  struct Case {
    std::string size, arguments, old_name, message;
  };
  const Case cases[] = {
      {"64k", quoted(kAstronaut), "a", "rankpic: a: No space left on device\n"},
      {"512k", "", "b", "rankpic: b: No space left on device\n"},
  };
  for (const Case& c : cases) {
    const fs::path tiny = dir_ / ("tiny-" + c.size);
    fs::create_directory(tiny);
    const std::string mount = "mount -t tmpfs -o size=" + c.size + " tmpfs " + quoted(tiny.string()) + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
      std::string command;
      ~Unmount() { EXPECT_EQ(std::system(command.c_str()), 0) << command; }
    } unmount{"umount " + quoted(tiny.string())};
    if (c.old_name == "b") write_text(tiny / "a", stream);
    write_text(tiny / c.old_name, "previous " + c.old_name);
    const std::string command = "cd " + quoted(tiny.string()) + " && " + kRankpic + " " + c.arguments + " 2>" +
                                quoted((dir_ / "stderr.txt").string());
    const int status = std::system(command.c_str());
    EXPECT_NE(status, 0) << c.size;
    EXPECT_EQ(text_of(dir_ / "stderr.txt"), c.message);
    EXPECT_EQ(text_of(tiny / c.old_name), "previous " + c.old_name);
    EXPECT_EQ(std::distance(fs::directory_iterator(tiny), fs::directory_iterator()), c.old_name == "b" ? 2 : 1);
  }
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
