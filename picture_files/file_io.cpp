#include "picture_files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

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

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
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
      error = errno_text();
      break;
    }
    if (got == 0) break;
    have += std::size_t(got);
  }
  bytes.resize(have);
  return error;
}

}  // namespace

std::string read_file(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  if (path.empty()) return "empty file name";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_text();
  std::string error = read_descriptor(fd, limit, bytes);
  ::close(fd);
  return error;
}

std::string read_stream(std::FILE* file, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  return read_descriptor(::fileno(file), limit, bytes);
}

std::string write_standard_output(std::span<const std::uint8_t> bytes) {
  if (std::fflush(stdout) != 0 || !write_all(STDOUT_FILENO, bytes)) return errno_text();
  return {};
}

std::string replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  return replace_file(path, [bytes, given = false]() mutable {
    return std::exchange(given, true) ? std::span<const std::uint8_t>() : bytes;
  });
}

std::string replace_file(const std::string& path, const std::function<std::span<const std::uint8_t>()>& next_piece) {
  if (path.empty()) return "empty file name";
  const std::string directory = directory_of(path);
  std::string temporary = (directory == "/" ? "" : directory) + "/.rankpic-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return errno_text();

  bool ok = ::fchmod(fd, creation_mode()) == 0;
  for (auto piece = next_piece(); ok && !piece.empty(); piece = next_piece()) ok = write_all(fd, piece);
  ok = ok && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;  // the first failure is the one to report
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return {};
  const std::string reason = std::strerror(ok ? errno : error);
  ::unlink(temporary.c_str());
  return reason;
}

}  // namespace rankpic
