#include "picture_files/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "picture_files/mapped_file.h"
#include "rankpic/rankpic.h"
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

TEST_F(ReadFile, MapsRegularFilesUpToTheLimitAndNothingElse) {
  struct Case {
    std::string path;
    std::size_t limit, mapped;  // 0: not mapped
  };
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {{file_of(300'000), 1'000'000, 300'000},
                        {file_of(5000), 4097, 4097},
                        {file_of(0), 100, 0},
                        {"/dev/zero", 100, 0},
                        {fifo, 100, 0}};
  const auto check = [](const MappedFile& file, const Case& c) {
    ASSERT_EQ(file.mapped(), c.mapped != 0) << c.path;
    ASSERT_EQ(file.bytes().size(), c.mapped) << c.path;
    for (std::size_t i = 0; i < c.mapped; ++i) ASSERT_EQ(file.bytes()[i], std::uint8_t(i * 7 + 1)) << "byte " << i;
  };
  for (const Case& c : cases) check(MappedFile(c.path, c.limit, "cut short\n"), c);
  check(MappedFile((dir_ / "missing").string(), 100, "cut short\n"), Case{"missing", 100, 0});
}

// Another process truncating a mapped file under the reader: one line and
// exit status 1, not a death by SIGBUS.
TEST_F(ReadFile, AMappedFileCutShortWhileReadEndsTheProgramWithItsMessage) {
#ifdef RANKPIC_LAUNCHER
  // qemu-user ends the program itself on a bus error from a guest's access
  // to a mapped file, without handing it to the guest's handler.
  if (!std::string_view(RANKPIC_LAUNCHER).empty()) GTEST_SKIP() << "under an emulator that keeps bus errors to itself";
#endif
  const std::string path = file_of(100'000);
  const auto read_after_truncating = [&] {
    const MappedFile file(path, 1'000'000, "picture: cut short while it was read\n");
    if (::ftruncate(::open(path.c_str(), O_WRONLY), 0) != 0) std::_Exit(3);
    volatile std::uint8_t last = file.bytes()[99'999];
    std::_Exit(last == 0 ? 4 : 5);  // not reached: the read faults
  };
  EXPECT_EXIT(read_after_truncating(), ::testing::ExitedWithCode(1), "^picture: cut short while it was read\n$");

  // Cut short while a file is being replaced: the new file goes too.
  const std::string stream = file_of(100'001);
  const auto read_while_replacing = [&] {
    const MappedFile file(stream, 1'000'000, "stream: cut short while it was read\n");
    std::vector<std::uint8_t> scratch(1000);
    const std::string error = replace_file((dir_ / "out").string(), 1000, scratch,
                                           [&](std::span<std::uint8_t> bytes) {
                                             if (::truncate(stream.c_str(), 0) != 0) std::_Exit(3);
                                             bytes[0] = file.bytes()[99'999];
                                             return true;
                                           },
                                           "out: must not be printed\n");
    std::_Exit(error.empty() ? 4 : 5);  // not reached: the read faults
  };
  EXPECT_EXIT(read_while_replacing(), ::testing::ExitedWithCode(1), "^stream: cut short while it was read\n$");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind("bytes-", 0), 0u) << entry.path() << " was left behind";
  }

  // The new file's own pages refused while they are filled (here: the file
  // cut short under them): its message, and the new file goes.
  const auto write_while_its_file_is_cut_short = [&] {
    std::vector<std::uint8_t> scratch(100'000);
    replace_file((dir_ / "out").string(), 100'000, scratch,
                 [&](std::span<std::uint8_t> bytes) {
                   for (const auto& entry : fs::directory_iterator(dir_)) {
                     if (entry.path().filename().string().starts_with(".rankpic-")) fs::resize_file(entry.path(), 0);
                   }
                   bytes[99'999] = 1;
                   return true;
                 },
                 "out: the file system could not store it\n");
    std::_Exit(4);  // not reached: the write faults, unless the pages were not mapped
  };
#ifdef __linux__
  EXPECT_EXIT(write_while_its_file_is_cut_short(), ::testing::ExitedWithCode(1),
              "^out: the file system could not store it\n$");
#endif
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind("bytes-", 0), 0u) << entry.path() << " was left behind";
  }
}

// Faults on other memory, and signals sent, meet the disposition from before,
// which comes back when the last guard goes.
TEST_F(ReadFile, OtherBusErrorsMeetTheDispositionFromBefore) {
  // Nothing on stderr: no guard's message. qemu-user says why it ends a program.
  const char* const kNothingOrTheEmulatorsWord = "^(qemu: uncaught target signal 7 \\(Bus error\\) - core dumped\n)?$";
  const std::string other = file_of(10);
  // (SIG_DFL first: a sanitizer's own handler would otherwise be the one from before.)
  const auto fault_elsewhere_while_mapped = [&] {
    std::signal(SIGBUS, SIG_DFL);
    const MappedFile file(file_of(20), 100, "must not be printed\n");
    const int fd = ::open(other.c_str(), O_RDONLY);
    const auto* elsewhere =
        static_cast<const volatile std::uint8_t*>(::mmap(nullptr, 10, PROT_READ, MAP_SHARED, fd, 0));
    if (::truncate(other.c_str(), 0) != 0) std::_Exit(3);
    std::_Exit(elsewhere[0] == 0 ? 4 : 5);  // not reached: the read faults
  };
  EXPECT_EXIT(fault_elsewhere_while_mapped(), ::testing::KilledBySignal(SIGBUS), kNothingOrTheEmulatorsWord);
  const auto sent_while_mapped = [&] {
    std::signal(SIGBUS, SIG_DFL);
    const MappedFile file(file_of(20), 100, "must not be printed\n");
    ::raise(SIGBUS);
  };
  EXPECT_EXIT(sent_while_mapped(), ::testing::KilledBySignal(SIGBUS), kNothingOrTheEmulatorsWord);

  struct sigaction own {
  }, before{}, after{};
  own.sa_handler = [](int) {};
  sigemptyset(&own.sa_mask);
  ASSERT_EQ(::sigaction(SIGBUS, &own, &before), 0);
  {
    const MappedFile file(file_of(20), 100, "must not be printed\n");
    const BusErrorGuard second(&own, 1, "must not be printed\n");
  }
  ASSERT_EQ(::sigaction(SIGBUS, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, own.sa_handler) << "the disposition from before is back";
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

// Whatever stops the program while the new file is being written, the
// directory ends up holding the old file or the new one, never a temporary.
// Each case runs in a child process, which raises the signal from inside the
// write, once the temporary holds a first piece.
class ReplaceFileUnderSignals : public test_support::ScratchDirectory {
 protected:
  enum class Disposition { standard, ignored, own_handler };

  // Runs replace_file in a child with `signal` set to `disposition`; returns the child's wait status.
  int replace_raising(int signal, Disposition disposition) {
    const std::string target = (dir_ / "target").string();
    const std::string directory = dir_.string();
    const pid_t child = fork();
    if (child == 0) {
      struct sigaction action {};
      action.sa_handler = disposition == Disposition::ignored       ? SIG_IGN
                          : disposition == Disposition::own_handler ? +[](int) {}
                                                                    : SIG_DFL;
      sigaction(signal, &action, nullptr);
      const std::string first = "new contents", second = " and more";
      int calls = 0;
      const std::string error = replace_file(target, [&]() -> std::span<const std::uint8_t> {
        const std::string* piece = nullptr;
        if (calls == 0) piece = &first;
        if (calls == 1) {
          // The temporary must be there now, or the case shows nothing.
          bool temporary_present = false;
          for (const auto& entry : fs::directory_iterator(directory)) {
            temporary_present |= entry.path().filename().string().starts_with(".rankpic-");
          }
          if (!temporary_present) _exit(3);
          raise(signal);
          piece = &second;
        }
        ++calls;
        if (!piece) return {};
        return {reinterpret_cast<const std::uint8_t*>(piece->data()), piece->size()};
      });
      _exit(error.empty() ? 0 : 2);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
  }
};

TEST_F(ReplaceFileUnderSignals, RemovesTheTemporaryAndEndsByTheSignalUnlessTheProgramTookItOver) {
  struct Case {
    int signal;
    Disposition disposition;
    bool ends;  // by the signal, leaving the old file; else the write completes
  };
  const Case cases[] = {
      {SIGINT, Disposition::standard, true},      {SIGTERM, Disposition::standard, true},
      {SIGHUP, Disposition::standard, true},      {SIGHUP, Disposition::ignored, false},  // as under nohup
      {SIGTERM, Disposition::own_handler, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ends ? "" : ", taken over"));
    test_support::write_text(dir_ / "target", "old contents");
    const int status = replace_raising(c.signal, c.disposition);
    if (c.ends) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), c.signal);
      EXPECT_EQ(test_support::text_of(dir_ / "target"), "old contents");
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(test_support::text_of(dir_ / "target"), "new contents and more");
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});
  }
}

TEST_F(ReplaceFileUnderSignals, LeavesTheSignalDispositionsAsTheyWere) {
  struct sigaction before[3]{}, after[3]{};
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &before[i]);
  sigset_t mask_before, mask_after;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  const std::string text = "contents";
  ASSERT_EQ(replace_file((dir_ / "made").string(),
                         std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
            "");
  ASSERT_NE(replace_file((dir_ / "missing" / "made").string(), std::span<const std::uint8_t>()), "");
  for (int i = 0; i < 3; ++i) {
    sigaction(signals[i], nullptr, &after[i]);
    EXPECT_EQ(after[i].sa_handler, before[i].sa_handler) << strsignal(signals[i]);
  }
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  for (int signal : signals) EXPECT_EQ(sigismember(&mask_after, signal), sigismember(&mask_before, signal));
}

// A file made in place, in its own mapped pages or in the scratch memory:
// the bytes the filler wrote, the old file's mode kept, a device written
// where it stands; a filler that declines leaves the old file and no other.
TEST_F(ReadFile, ReplacesFilesMadeInPlace) {
  const std::string path = (dir_ / "made").string();
  std::vector<std::uint8_t> scratch(200'000, 0xEE);
  const auto pattern = [](std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 13 + 5);
    return true;
  };
  for (const std::size_t size : {std::size_t{150'000}, std::size_t{1}}) {
    std::ofstream(path) << "old contents";
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(replace_file(path, size, scratch, pattern, "must not be printed\n"), "") << size;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(read_file(path, 1 << 20, bytes), "");
    ASSERT_EQ(bytes.size(), size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], std::uint8_t(i * 13 + 5)) << "byte " << i;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
#ifdef __linux__
    // Linux file systems such as the test's reserve and map the new file's pages.
    if (size > 1) {
      EXPECT_EQ(scratch[1], 0xEE) << "filled in the scratch memory, not in the file's pages";
    }
#endif
  }

  std::size_t offered = 0;
  const auto decline = [&](std::span<std::uint8_t> bytes) {
    offered = bytes.size();
    std::fill(bytes.begin(), bytes.end(), 0x55);  // written, then not wanted
    return false;
  };
  std::ofstream(path) << "old contents";
  EXPECT_EQ(replace_file(path, 150'000, scratch, decline, "must not be printed\n"), "");
  EXPECT_EQ(offered, 150'000u);
  EXPECT_EQ(test_support::text_of(path), "old contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "a temporary was left";

  // With no new file to be had, the filler still gives its reason first.
  fs::create_directory(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms(0555));
  if (::access((dir_ / "locked").c_str(), W_OK) != 0) {  // not so for root
    offered = 0;
    bool no_new_file = false;
    EXPECT_EQ(replace_file((dir_ / "locked" / "made").string(), 150'000, scratch, decline, "must not be printed\n",
                           &no_new_file),
              "");
    EXPECT_EQ(offered, 150'000u);
    EXPECT_TRUE(no_new_file);
  }
  fs::permissions(dir_ / "locked", fs::perms(0755));

  EXPECT_EQ(replace_file("/dev/null", 150'000, scratch, pattern, "must not be printed\n"), "");
  EXPECT_EQ(scratch[1], std::uint8_t(13 + 5)) << "a device is written from the scratch memory";
  EXPECT_EQ(replace_file("", 10, scratch, pattern, "must not be printed\n"), "empty file name");
}

TEST_F(ReadFile, AFileThatCannotBeCreatedNamesItsDirectory) {
  const std::string text = "contents";
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  bool directory_failed = false;
  EXPECT_EQ(replace_file((dir_ / "missing" / "made").string(), bytes, &directory_failed),
            "cannot create a file in " + (dir_ / "missing").string() + ": No such file or directory");
  EXPECT_TRUE(directory_failed);
  fs::create_directory(dir_ / "made");
  EXPECT_EQ(replace_file((dir_ / "made").string(), bytes, &directory_failed), "Is a directory");
  EXPECT_FALSE(directory_failed) << "the directory was fine; the target was not";
  EXPECT_EQ(entries(), std::vector<std::string>{"made"});
}

// Pipes and devices are written where they stand: renamed over, a pipe's
// reader would wait for ever and /dev/null would become a file.
class ReplaceSpecialFile : public test_support::ScratchDirectory {
 protected:
  static std::span<const std::uint8_t> span_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
};

TEST_F(ReplaceSpecialFile, WritesIntoAPipeItsReaderHolds) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", dir_ / "link-to-fifo");
  std::string text(100'000, '\0');  // more than the pipe holds: the writer must wait for the reader
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = char(i * 13 + 5);

  for (const char* name : {"fifo", "link-to-fifo"}) {
    // Opened before the write, without blocking, so that a writer that never
    // comes ends the read after a while instead of hanging the test.
    const int reader = open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string got;
    std::thread reading([reader, &got] {
      char buffer[8192];
      for (pollfd wait{reader, POLLIN, 0}; poll(&wait, 1, 10'000) > 0;) {
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n == 0) break;  // the writer came and went
        if (n > 0) got.append(buffer, std::size_t(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      }
    });
    EXPECT_EQ(replace_file((dir_ / name).string(), span_of(text)), "") << name;
    reading.join();
    close(reader);
    EXPECT_TRUE(got == text) << name << ": the reader got " << got.size() << " bytes";
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo")) << name;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link-to-fifo")) << name;
    EXPECT_EQ(entries(), (std::vector<std::string>{"fifo", "link-to-fifo"})) << "no temporary file";
  }
}

TEST_F(ReplaceSpecialFile, WritesIntoCharacterDevices) {
  // Device nodes of our own in the scratch folder: the null and the full
  // device, so that a write that went through the node shows in the result.
  struct Case {
    const char* name;
    unsigned minor;
    std::string error;
  };
  const Case cases[] = {{"null", 3, ""}, {"full", 7, "No space left on device"}};
  for (const Case& c : cases) {
    if (mknod((dir_ / c.name).c_str(), S_IFCHR | 0666, makedev(1, c.minor)) != 0) {
      GTEST_SKIP() << "cannot make device nodes here (" << std::strerror(errno) << "); needs root";
    }
  }
  for (const Case& c : cases) {
    EXPECT_EQ(replace_file((dir_ / c.name).string(), span_of("P6\n640 400\n255\n")), c.error) << c.name;
    EXPECT_TRUE(fs::is_character_file(dir_ / c.name)) << c.name << " was replaced";
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"full", "null"})) << "no temporary file";
}

}  // namespace
}  // namespace rankpic
