/*
 * Reads whole files up to a size limit, writes bytes to standard output, and replaces a file in
 * one step. Each call returns an empty string on success or the strerror text of the failure.
 * replace_file writes to a temporary file in the target's directory, gives it the usual creation
 * mode, syncs and closes it, and only then renames it over the path.
 */
#include "driver/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace rankpic {

namespace {

std::string errno_text() { return std::strerror(errno); }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "pics/x.ppm" gives "pics", "/x" gives "/", and "x" gives ".".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// New files get the mode an ordinary create would give them; mkstemp's 0600
// would hide a compressed picture from everyone else.
mode_t creation_mode() {
  // The umask can only be read by setting it, so it is restored at once; a mask of 022 yields
  // 0644.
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
    // A write may take only part of the bytes, so the loop continues with the rest.
    bytes = bytes.subspan(std::size_t(written));
  }
  return true;
}

}  // namespace

std::string read_stream(std::FILE* file, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::uint8_t chunk[1 << 16];
  while (bytes.size() < limit) {
    const std::size_t wanted = std::min(sizeof chunk, limit - bytes.size());
    const std::size_t got = std::fread(chunk, 1, wanted, file);
    bytes.insert(bytes.end(), chunk, chunk + got);
    // A short read means end of file or an error, and ferror below tells them apart. A file longer
    // than limit is cut off without error.
    if (got < wanted) break;
  }
  if (std::ferror(file)) return errno_text();
  return {};
}

std::string read_file(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  if (path.empty()) return "empty file name";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return errno_text();
  return read_stream(file.get(), limit, bytes);
}

std::string write_standard_output(std::span<const std::uint8_t> bytes) {
  // Flushing first keeps earlier stdio output ahead of these bytes, which bypass the stdio buffer.
  if (std::fflush(stdout) != 0 || !write_all(STDOUT_FILENO, bytes)) return errno_text();
  return {};
}

std::string replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) return "empty file name";
  const std::string directory = directory_of(path);
  // Using the target's own directory keeps the rename on one file system, and for the root it
  // avoids a doubled slash.
  std::string temporary = (directory == "/" ? "" : directory) + "/.rankpic-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return errno_text();

  bool ok = ::fchmod(fd, creation_mode()) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  // close may overwrite errno, so the first failure's code is saved first.
  const int saved_errno = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return {};
  // If ok still holds, the failure came from rename.
  const std::string reason = std::strerror(ok ? errno : saved_errno);
  ::unlink(temporary.c_str());
  return reason;
}

}  // namespace rankpic
