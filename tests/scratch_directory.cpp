/*
 * Implements the scratch-directory fixture and its shell helpers. SetUp creates a unique temporary
 * directory with mkdtemp, and TearDown deletes the whole tree. shell runs a command line inside
 * that directory through std::system, sends its output and errors to two files, reads them back
 * and removes them.
 */
#include "scratch_directory.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace rankpic::test_support {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      // A quote can't appear inside single quotes, so this closes the quoting, adds an escaped
      // quote and reopens it: a'b becomes 'a'\''b'.
      q.append("'\\''");
    } else {
      q.push_back(c);
    }
  }
  return q + "'";
}

std::string command_for(const std::string& path) {
#ifdef RANKPIC_LAUNCHER
  const std::string launcher = RANKPIC_LAUNCHER;
#else
  const std::string launcher;
#endif
  return launcher.empty() ? quoted(path) : launcher + " " + quoted(path);
}

std::string text_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void ScratchDirectory::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "rankpic-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so `pattern` then holds the created path.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ScratchDirectory::TearDown() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing during teardown.
  fs::remove_all(dir_, ignored);
}

Outcome ScratchDirectory::shell(const std::string& command) {
  // The braces group the whole command, so one redirection captures the output of each of its
  // parts.
  const std::string line = "cd " + quoted(dir_.string()) + " && { " + command + " ; } >stdout.txt 2>stderr.txt";
  const int status = std::system(line.c_str());
  // The exit code is -1 when the shell didn't end normally, for example when a signal killed it.
  Outcome result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(dir_ / "stdout.txt"),
                 text_of(dir_ / "stderr.txt")};
  // Removes the capture files so that entries() never lists them.
  fs::remove(dir_ / "stdout.txt");
  fs::remove(dir_ / "stderr.txt");
  return result;
}

std::vector<std::string> ScratchDirectory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace rankpic::test_support
