#include "picture_files/file_io.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_directory.h"

namespace rankpic {
namespace {

namespace fs = std::filesystem;

class ReadFile : public test_support::ScratchDirectory {
 protected:
  std::string file_of(std::size_t size) {
    std::string name = "bytes-";  // built up in steps: gcc 12 misreports "f" + to_string
    name += std::to_string(size);
    const std::string path = (dir_ / name).string();
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(char(i * 7 + 1));
    return path;
  }
};

TEST_F(ReadFile, ReadsWholeFilesUpToTheLimit) {
  struct Case {
    std::size_t size, limit;
  };
  // Empty, small, larger than any single read the reader starts with, and cut at the limit.
  for (const Case c : {Case{0, 100}, Case{1, 100}, Case{300'000, 1'000'000}, Case{300'000, 300'000},
                       Case{300'000, 123'457}, Case{5, 0}}) {
    const std::string path = file_of(c.size);
    std::vector<std::uint8_t> bytes = {9, 9, 9};  // replaced, not appended to
    ASSERT_EQ(read_file(path, c.limit, bytes), "") << c.size << " bytes, limit " << c.limit;
    ASSERT_EQ(bytes.size(), std::min(c.size, c.limit)) << c.size << " bytes, limit " << c.limit;
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], std::uint8_t(i * 7 + 1)) << "byte " << i;
  }
}

TEST_F(ReadFile, ReadsFromPipesWithoutALength) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string source = file_of(200'000);
  std::string writer = "cat ";
  writer += source;
  writer += " > ";
  writer += fifo;
  writer += " &";
  ASSERT_EQ(std::system(writer.c_str()), 0);
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(read_file(fifo, 1'000'000, bytes), "");
  EXPECT_EQ(bytes.size(), 200'000u);
}

TEST_F(ReadFile, NamesTheReasonForFailures) {
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(read_file((dir_ / "missing").string(), 100, bytes), "No such file or directory");
  EXPECT_EQ(read_file(dir_.string(), 100, bytes), "Is a directory");
  EXPECT_EQ(read_file("", 100, bytes), "empty file name");
}

// A file made piece by piece holds all the pieces in order, in place of the old one.
TEST_F(ReadFile, ReplacesFilesPieceByPiece) {
  const std::vector<std::string> pieces = {"P6\n", "", "640 400\n", std::string(70000, 'x')};
  const std::string path = (dir_ / "made").string();
  std::ofstream(path) << "old contents";
  std::size_t next = 0;
  const auto next_piece = [&]() -> std::span<const std::uint8_t> {
    // The empty piece in the list is skipped: an empty span ends the file.
    while (next < pieces.size() && pieces[next].empty()) ++next;
    if (next == pieces.size()) return {};
    const std::string& piece = pieces[next++];
    return {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()};
  };
  ASSERT_EQ(replace_file(path, next_piece), "");
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(read_file(path, 1 << 20, bytes), "");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), pieces[0] + pieces[2] + pieces[3]);
}

}  // namespace
}  // namespace rankpic
