#include "picture_files/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "picture_files/map_in.h"
#include "picture_files/mapped_file.h"
#include "rankpic/rankpic.h"

namespace rankpic {

namespace {

std::string errno_text() { return std::strerror(errno); }

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// New files get the mode an ordinary create would give them; mkstemp's 0600
// would hide a compressed picture from everyone else.
mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Waits until a descriptor that said EAGAIN can go on; false (with errno set)
// if it cannot be waited on.
bool wait_for(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (would_block(errno) && wait_for(fd, POLLOUT)) continue;
      return false;
    }
    bytes = bytes.subspan(std::size_t(written));
  }
  return true;
}

// Reads straight into the vector, sized once from the file's length where it has one.
std::string read_descriptor(int fd, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  struct stat status {};
  const bool sized = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  bytes.resize(std::min(limit, sized ? std::size_t(status.st_size) + 1 : std::size_t{1} << 16));
  std::size_t have = 0;
  std::string error;
  while (have < limit) {
    if (have == bytes.size()) bytes.resize(std::min(limit, 2 * have));
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (would_block(errno) && wait_for(fd, POLLIN)) continue;
      error = errno_text();
      break;
    }
    if (got == 0) break;
    have += std::size_t(got);
  }
  bytes.resize(have);
  return error;
}

// Reads until `buffer` is full or the descriptor ends.
std::string read_into(int fd, std::span<std::uint8_t> buffer, std::size_t& size) {
  size = 0;
  while (size < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (would_block(errno) && wait_for(fd, POLLIN)) continue;
      return errno_text();
    }
    if (got == 0) break;
    size += std::size_t(got);
  }
  return {};
}

// ---- Removing the temporary file when a signal ends the program ----
//
// The handler may only do what is async-signal-safe: it finds the path in a
// static buffer, armed by a lock-free flag, and unlinks it.

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = std::size(kEndingSignals);

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flag");
char g_temporary_path[PATH_MAX];
std::atomic<bool> g_temporary_armed{false};
std::atomic<bool> g_temporary_claimed{false};  // by the one replace_file that may use the buffer

extern "C" void remove_temporary_and_end(int signal) {
  remove_temporary_file_now();
  // End by the signal that came, with its default action, so that the shell
  // or whoever started the program sees what stopped it.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal);
}

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

// Holds the ending signals back for a scope, so that none comes between two
// steps that must happen together; one that arrives meanwhile is delivered
// at the end of the scope.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = ending_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() {
    const int saved = errno;  // a caller may still want the reason of the step before
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = saved;
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A temporary file in the directory of the target, which the ending signals
// remove while it exists. Signals that the program ignores (as under nohup) or
// handles itself keep their disposition.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& directory)
      : path_((directory == "/" ? "" : directory) + "/.rankpic-XXXXXX") {
    // Held from before the file exists until the handler knows its name: a
    // signal in between would leave it behind.
    SignalsHeld held;
    fd_ = ::mkstemp(path_.data());
    if (fd_ >= 0) arm();
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (exists_) remove();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }

  // Closes the descriptor; returns close's result.
  int close() { return ::close(std::exchange(fd_, -1)); }

  // Renames the file over `target`; from then on it is no longer ours to remove.
  bool rename_to(const std::string& target) {
    SignalsHeld held;
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    exists_ = false;
    disarm();
    return true;
  }

  void remove() {
    SignalsHeld held;
    ::unlink(path_.c_str());
    exists_ = false;
    disarm();
  }

 private:
  // Called with the ending signals held.
  void arm() {
    exists_ = true;
    if (path_.size() >= sizeof g_temporary_path || g_temporary_claimed.exchange(true)) return;
    claimed_ = true;
    std::memcpy(g_temporary_path, path_.c_str(), path_.size() + 1);
    g_temporary_armed.store(true);
    struct sigaction handler {};
    handler.sa_handler = remove_temporary_and_end;
    handler.sa_mask = ending_signals();  // one removal at a time
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &previous_[i]);
      installed_[i] = !(previous_[i].sa_flags & SA_SIGINFO) && previous_[i].sa_handler == SIG_DFL &&
                      ::sigaction(kEndingSignals[i], &handler, nullptr) == 0;
    }
  }

  // Called with the ending signals held: one that came meanwhile meets the
  // disposition restored here once they are let through.
  void disarm() {
    if (!claimed_) return;
    g_temporary_armed.store(false);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      if (installed_[i]) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    claimed_ = false;
    g_temporary_claimed.store(false);
  }

  std::string path_;
  int fd_ = -1;
  bool exists_ = false;
  bool claimed_ = false;
  struct sigaction previous_[kSignalCount] {};
  bool installed_[kSignalCount] = {};
};

// Gives the new file what an edit in place would have kept of the old one.
bool take_over_attributes(int fd, const std::string& path) {
  struct stat old {};
  if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return ::fchmod(fd, creation_mode()) == 0;
  // Only root may give a file away. The owner is kept where it can be; a file
  // of ours with the old contents' permission bits is still a right result.
  if (::geteuid() == 0) {
    [[maybe_unused]] const int kept = ::fchown(fd, old.st_uid, old.st_gid);
  }
  // After the chown, which clears set-user-ID and set-group-ID bits.
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Flushes the directory entry that a rename changed. A file system that cannot
// flush a directory (EINVAL) or a directory that cannot be opened for reading
// leaves nothing more to do.
int flush_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

// Whether `path` names something that is not a file to replace: a device, a
// pipe or a socket, or a symbolic link to one. Renaming a new file over it
// would take the node itself away (as root, /dev/null) and leave whoever reads
// from it with nothing, so it is written where it stands.
bool is_written_in_place(const std::string& path) {
  struct stat target {};
  return ::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
}

// Opens the node as `cat >` would (a pipe waits for its reader) and writes
// every piece. There is no old content to keep and nothing to flush to disk.
std::string write_in_place(const std::string& path, const std::function<std::span<const std::uint8_t>()>& next_piece) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno_text();
  bool ok = true;
  for (auto piece = next_piece(); ok && !piece.empty(); piece = next_piece()) ok = write_all(fd, piece);
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) error = errno;
  return error ? std::strerror(error) : std::string();
}

// What a replacement's writer returns when the caller's filler declined to
// make the contents: nothing is replaced, and the reason is the caller's.
constexpr int kDeclined = -1;

// The new file's `size` bytes as writable pages of its own, reserved on the
// file system first so that filling them does not run out of room (which a
// mapping reports as SIGBUS). Null where the file system cannot reserve or
// map them: the contents are then written from memory as usual.
void* map_for_writing(int fd, std::size_t size) {
#ifdef __linux__
  if (size == 0 || ::fallocate(fd, 0, 0, off_t(size)) != 0) return nullptr;
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  return pages == MAP_FAILED ? nullptr : pages;
#else
  (void)fd;
  (void)size;
  return nullptr;
#endif
}

// Makes the new file in the directory of `path` and has `write_contents`
// write it (returning 0, an errno value, or kDeclined), then flushes it,
// renames it over `path` and flushes the directory.
std::string replace_with(const std::string& path, const std::function<int(int)>& write_contents,
                         bool* directory_failed) {
  const std::string directory = directory_of(path);
  TemporaryFile temporary(directory);
  if (temporary.fd() < 0) {
    if (directory_failed) *directory_failed = true;
    return "cannot create a file in " + directory + ": " + errno_text();
  }

  int error = take_over_attributes(temporary.fd(), path) ? write_contents(temporary.fd()) : errno;
  if (error == kDeclined) return {};  // the temporary goes with its destructor
  if (error == 0 && ::fsync(temporary.fd()) != 0) error = errno;
  bool ok = error == 0;  // the first failure is the one to report
  if (temporary.close() != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !temporary.rename_to(path)) {
    ok = false;
    error = errno;
  }
  if (!ok) return std::strerror(error);  // the temporary goes with its destructor
  if (const int flush_error = flush_directory(directory)) {
    return std::string("in place, but not yet safe on disk: ") + std::strerror(flush_error);
  }
  return {};
}

}  // namespace

void remove_temporary_file_now() {
  if (g_temporary_armed.load()) ::unlink(g_temporary_path);
}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv + std::min(argc, 1), argv + argc}; }

std::FILE* open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string read_file(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  if (path.empty()) return "empty file name";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_text();
  std::string error = read_descriptor(fd, limit, bytes);
  ::close(fd);
  return error;
}

std::string read_file(const std::string& path, std::span<std::uint8_t> buffer, std::size_t& size) {
  size = 0;
  if (path.empty()) return "empty file name";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_text();
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    map_in(buffer.data(), std::min(buffer.size(), std::size_t(status.st_size)));
  }
  std::string error = read_into(fd, buffer, size);
  ::close(fd);
  return error;
}

std::string read_stream(std::FILE* file, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  return read_descriptor(::fileno(file), limit, bytes);
}

int getc_waiting(std::FILE* file) {
  for (;;) {
    const int c = std::getc(file);
    if (c != EOF || !std::ferror(file) || !would_block(errno) || !wait_for(::fileno(file), POLLIN)) return c;
    std::clearerr(file);
  }
}

std::size_t fread_waiting(void* buffer, std::size_t size, std::FILE* file) {
  std::size_t done = 0;
  for (;;) {
    done += std::fread(static_cast<char*>(buffer) + done, 1, size - done, file);
    if (done == size || !std::ferror(file) || !would_block(errno) || !wait_for(::fileno(file), POLLIN)) return done;
    std::clearerr(file);
  }
}

std::string write_standard_output(std::span<const std::uint8_t> bytes) {
  if (std::fflush(stdout) != 0 || !write_all(STDOUT_FILENO, bytes)) return errno_text();
  return {};
}

std::string replace_file(const std::string& path, std::span<const std::uint8_t> bytes, bool* directory_failed) {
  return replace_file(
      path,
      [bytes, given = false]() mutable { return std::exchange(given, true) ? std::span<const std::uint8_t>() : bytes; },
      directory_failed);
}

std::string replace_file(const std::string& path, const std::function<std::span<const std::uint8_t>()>& next_piece,
                         bool* directory_failed) {
  if (directory_failed) *directory_failed = false;
  if (path.empty()) return "empty file name";
  if (is_written_in_place(path)) return write_in_place(path, next_piece);
  return replace_with(
      path,
      [&](int fd) {
        for (auto piece = next_piece(); !piece.empty(); piece = next_piece()) {
          if (!write_all(fd, piece)) return errno;
        }
        return 0;
      },
      directory_failed);
}

std::string replace_file(const std::string& path, std::size_t size, std::span<std::uint8_t> scratch,
                         const std::function<bool(std::span<std::uint8_t>)>& fill, const std::string& fault_message,
                         bool* directory_failed) {
  if (directory_failed) *directory_failed = false;
  if (path.empty()) return "empty file name";
  const std::span<std::uint8_t> bytes = scratch.first(size);
  const auto fill_and_replace = [&] {
    if (!fill(bytes)) return std::string();
    return replace_file(path, std::span<const std::uint8_t>(bytes), directory_failed);
  };
  if (is_written_in_place(path)) return fill_and_replace();
  bool no_new_file = false;
  std::string error = replace_with(
      path,
      [&](int fd) {
        if (void* pages = map_for_writing(fd, size)) {
          bool filled = false;
          {
            const BusErrorGuard guard(pages, size, fault_message);
            filled = fill({static_cast<std::uint8_t*>(pages), size});
          }
          ::munmap(pages, size);
          return filled ? 0 : kDeclined;
        }
        if (!fill(bytes)) return kDeclined;
        return write_all(fd, bytes) ? 0 : errno;
      },
      &no_new_file);
  if (directory_failed) *directory_failed = no_new_file;
  // With no new file the contents were never made: the caller's own reason
  // for not making them would come first.
  if (no_new_file && !fill(bytes)) return {};
  return error;
}

}  // namespace rankpic
