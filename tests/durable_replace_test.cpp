// The order of the steps that make a replaced file survive a power loss: the
// new file reaches the disk before the rename, and the directory after it.
// The test binary puts its own fsync and rename in front of the C library's
// and notes each call while a test listens.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "picture_files/file_io.h"
#include "scratch_directory.h"

namespace {

std::vector<std::string>* g_calls = nullptr;  // the listening test's log, if any

std::string path_of_descriptor(int fd) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof path);
  return length < 0 ? "?" : std::string(path, std::size_t(length));
}

template <class Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto* const real = next_definition<int(int)>("fsync");
  if (g_calls) g_calls->push_back("fsync " + path_of_descriptor(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static auto* const real = next_definition<int(const char*, const char*)>("rename");
  if (g_calls) g_calls->push_back(std::string("rename ") + from + " " + to);
  return real(from, to);
}

namespace rankpic {
namespace {

namespace fs = std::filesystem;

class DurableReplace : public test_support::ScratchDirectory {};

TEST_F(DurableReplace, FlushesTheFileBeforeTheRenameAndTheDirectoryAfterIt) {
  fs::create_directory(dir_ / "folder");
  const std::string target = (dir_ / "folder" / "made").string();
  test_support::write_text(target, "old contents");
  std::vector<std::string> calls;
  g_calls = &calls;
  const std::string text = "new contents";
  const std::string error =
      replace_file(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  g_calls = nullptr;
  ASSERT_EQ(error, "");
  EXPECT_EQ(test_support::text_of(target), text);

  ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
  // The temporary flushed first is the file renamed. Descriptors show their
  // paths with links resolved, hence the canonical folder.
  const fs::path folder = dir_ / "folder", real_folder = fs::canonical(folder);
  const std::string temporary = fs::path(calls[0]).filename().string();
  EXPECT_TRUE(temporary.starts_with(".rankpic-")) << calls[0];
  EXPECT_EQ(calls[0], "fsync " + (real_folder / temporary).string());
  EXPECT_EQ(calls[1], "rename " + (folder / temporary).string() + " " + target);
  EXPECT_EQ(calls[2], "fsync " + real_folder.string());
}

}  // namespace
}  // namespace rankpic
