// Replacing and reading files in Windows' own terms (file_io_windows.cpp):
// whole files in one step with no temporary left, a failed replacement that
// leaves the old file, names through the wide-character API, and devices
// written where they stand.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "picture_files/file_io.h"
#include "scratch_folder.h"

namespace rankpic {
namespace {

namespace fs = std::filesystem;

using test_support::bytes_of;
using test_support::write_bytes;

std::span<const std::uint8_t> bytes_in(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class FileIoOnWindows : public test_support::ScratchFolder {
 protected:
  // In UTF-8: std::filesystem would take a narrow name in the code page.
  std::string at(const std::string& name) const { return dir_.string() + "\\" + name; }
};

TEST_F(FileIoOnWindows, ReplacesAFileWholePieceByPieceAndLeavesNoTemporary) {
  write_bytes(dir_ / "made", std::string(100'000, 'x'));
  const std::vector<std::string> pieces = {"first ", "second ", std::string(70'000, 'z')};
  std::size_t next = 0;
  const std::string error = replace_file(
      at("made"), [&] { return next < pieces.size() ? bytes_in(pieces[next++]) : std::span<const std::uint8_t>(); });
  EXPECT_EQ(error, "");
  EXPECT_TRUE(bytes_of(dir_ / "made") == "first second " + pieces[2]);
  EXPECT_EQ(entries(), std::vector<std::wstring>{L"made"});

  // Into a folder given with either separator.
  fs::create_directory(dir_ / "inner");
  for (const std::string separator : {"/", "\\"}) {
    EXPECT_EQ(replace_file(dir_.string() + separator + "inner" + separator + "new", bytes_in(separator)), "");
    EXPECT_EQ(bytes_of(dir_ / "inner" / "new"), separator);
  }
}

TEST_F(FileIoOnWindows, AFailedReplacementLeavesTheOldFileAndNoTemporary) {
  write_bytes(dir_ / "kept", "old contents");
  ASSERT_TRUE(::SetFileAttributesW((dir_ / "kept").c_str(), FILE_ATTRIBUTE_READONLY));
  fs::create_directory(dir_ / "folder");
  for (const std::string name : {"kept", "folder"}) {
    bool directory_failed = true;
    const std::string error = replace_file(at(name), bytes_in("new contents"), &directory_failed);
    EXPECT_NE(error, "") << name;
    EXPECT_FALSE(directory_failed) << name << ": " << error;
  }
  EXPECT_EQ(bytes_of(dir_ / "kept"), "old contents");
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{L"folder", L"kept"}));

  // A folder that is not there: the reason names it.
  bool directory_failed = false;
  const std::string error = replace_file(at("missing") + "\\new", bytes_in("x"), &directory_failed);
  EXPECT_TRUE(directory_failed);
  EXPECT_EQ(error.rfind("cannot create a file in " + at("missing") + ": ", 0), 0u) << error;
}

TEST_F(FileIoOnWindows, NamesAreUtf8InsideAndWideToWindows) {
  const std::string name = "\xc3\xbc\xe2\x82\xac\xe4\xb8\xad.bin";  // U+00FC U+20AC U+4E2D
  ASSERT_EQ(replace_file(at(name), bytes_in("wide")), "");
  EXPECT_EQ(entries(), std::vector<std::wstring>{L"\u00fc\u20ac\u4e2d.bin"});

  std::vector<std::uint8_t> read;
  EXPECT_EQ(read_file(at(name), 100, read), "");
  EXPECT_EQ(std::string(read.begin(), read.end()), "wide");
  std::uint8_t buffer[3];
  std::size_t size = 0;
  EXPECT_EQ(read_file(at(name), buffer, size), "");
  EXPECT_EQ(size, 3u) << "no further than the buffer";
  EXPECT_NE(read_file(at("missing"), 100, read), "");
}

TEST_F(FileIoOnWindows, DevicesAreWrittenWhereTheyStand) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const std::string error = replace_file("NUL", bytes_in("to nowhere"));
  fs::current_path(before);
  EXPECT_EQ(error, "");
  EXPECT_EQ(entries(), std::vector<std::wstring>{}) << "no temporary file beside a device";
}

}  // namespace
}  // namespace rankpic
