// A fresh directory for each end-to-end test, removed afterwards, and the
// shell helpers those tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace rankpic::test_support {

struct Outcome {
  int exit_code;
  std::string out, err;
};

// `s` as one shell word.
std::string quoted(const std::string& s);
// A command line that runs the program at `path` on this machine: the path
// itself, or with the emulator in front in a cross build (RANKPIC_LAUNCHER).
std::string command_for(const std::string& path);
std::string text_of(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& bytes);

class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs a shell command line in the directory; its output and errors are captured.
  Outcome shell(const std::string& command);

  // The names in the directory, sorted.
  std::vector<std::string> entries() const;

  std::filesystem::path dir_;
};

}  // namespace rankpic::test_support
