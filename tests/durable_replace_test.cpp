// The order of the steps that make a replaced file survive a power loss: the
// new file reaches the disk before the rename, and the directory after it; a
// file made in its own mapped pages is unmapped before it is flushed. The
// test binary puts its own fsync, rename, fallocate and munmap in front of
// the C library's and notes each call while a test listens; fallocate can be
// made to refuse, as a file system that cannot reserve pages does.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "picture_files/file_io.h"
#include "scratch_directory.h"

namespace {

std::vector<std::string>* g_calls = nullptr;  // the listening test's log, if any
int g_fallocate_refusal = 0;                  // the errno fallocate fails with, if not 0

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

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  static auto* const real = next_definition<int(int, int, off_t, off_t)>("fallocate");
  if (g_calls) g_calls->push_back("fallocate " + path_of_descriptor(fd));
  if (g_fallocate_refusal != 0) {
    errno = g_fallocate_refusal;
    return -1;
  }
  return real(fd, mode, offset, length);
}

extern "C" int munmap(void* address, size_t length) noexcept {
  static auto* const real = next_definition<int(void*, size_t)>("munmap");
  if (g_calls && length == 1000) g_calls->push_back("munmap");  // the test's file, not the allocator's
  return real(address, length);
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

// Made in place: in mapped pages where fallocate reserves them, unmapped
// before the flush; from the scratch memory where it refuses. The same steps
// around it either way, and the same bytes.
TEST_F(DurableReplace, AFileMadeInPlaceIsUnmappedAndFlushedBeforeTheRename) {
  const std::string target = (dir_ / "made").string();
  const fs::path real_folder = fs::canonical(dir_);
  for (const int refusal : {0, EOPNOTSUPP}) {
    test_support::write_text(target, "old contents");
    std::vector<std::uint8_t> scratch(1000, 0xEE);
    std::vector<std::string> calls;
    g_calls = &calls;
    g_fallocate_refusal = refusal;
    const std::string error = replace_file(
        target, 1000, scratch,
        [](std::span<std::uint8_t> bytes) {
          std::fill(bytes.begin(), bytes.end(), std::uint8_t('x'));
          return true;
        },
        "must not be printed\n");
    g_calls = nullptr;
    g_fallocate_refusal = 0;
    ASSERT_EQ(error, "") << refusal;
    EXPECT_EQ(test_support::text_of(target), std::string(1000, 'x')) << refusal;
    EXPECT_EQ(scratch[0], refusal ? 'x' : 0xEE) << "made in the scratch memory only where fallocate refused";

    ASSERT_GE(calls.size(), 1u);
    const std::string temporary = fs::path(calls[0]).filename().string();
    std::vector<std::string> expected = {"fallocate " + (real_folder / temporary).string()};
    if (!refusal) expected.push_back("munmap");
    expected.push_back("fsync " + (real_folder / temporary).string());
    expected.push_back("rename " + (dir_ / temporary).string() + " " + target);
    expected.push_back("fsync " + real_folder.string());
    EXPECT_EQ(calls, expected) << refusal;
  }
}

}  // namespace
}  // namespace rankpic
