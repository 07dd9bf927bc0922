// file_io.h in Windows' own terms (file_io.cpp is the POSIX build). Names are
// UTF-8 inside the program and go to Windows through the wide-character API,
// so that any file name survives. A replaced file is written to a temporary
// file in the same folder, flushed with FlushFileBuffers and moved over the
// target in one step with MoveFileExW, which with MOVEFILE_WRITE_THROUGH
// returns only once the move is on disk. Ctrl+C, Ctrl+Break or a closed
// console window while the temporary exists remove it before the program
// ends.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "picture_files/file_io.h"
#include "picture_files/map_in.h"

namespace rankpic {

namespace {

std::wstring wide_name(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(std::size_t(std::max(length, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), length);
  return wide;
}

std::string utf8_name(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(std::size_t(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// The system's own words for an error, without the full stop and line end it
// ends them with.
std::string error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length ? std::wstring(text, length) : L"error " + std::to_wstring(code);
  ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.' || message.back() == L' ')) {
    message.pop_back();
  }
  return utf8_name(message);
}

std::string last_error_text() { return error_text(::GetLastError()); }

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool close() { return !valid() || ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)); }

 private:
  HANDLE handle_;
};

// Either separator, and a drive's own current folder ("C:name").
std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  if (slash == 0) return path.substr(0, 1);
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, slash);
}

bool write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), DWORD{1} << 30));
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

// Reads until `buffer` is full or the file ends.
bool read_into(HANDLE file, std::span<std::uint8_t> buffer, std::size_t& size) {
  size = 0;
  while (size < buffer.size()) {
    DWORD got = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(buffer.size() - size, DWORD{1} << 30));
    if (!::ReadFile(file, buffer.data() + size, chunk, &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;  // a pipe's writer is done
      return false;
    }
    if (got == 0) break;
    size += got;
  }
  return true;
}

HANDLE open_for_reading(const std::string& path) {
  return ::CreateFileW(wide_name(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// ---- Removing the temporary file when the console ends the program ----
//
// Windows runs a console control handler on a thread of its own, so the
// handler and the thread that writes take turns under one lock: the handler
// removes the temporary only while it is armed, and the writer disarms it in
// the same turn as it moves the file into place.

SRWLOCK g_temporary_lock = SRWLOCK_INIT;
const std::wstring* g_temporary_path = nullptr;  // armed while set

BOOL WINAPI remove_temporary_and_end(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  ::AcquireSRWLockExclusive(&g_temporary_lock);
  // Open, the file goes once its handle closes, at the latest as the process ends.
  if (g_temporary_path) ::DeleteFileW(g_temporary_path->c_str());
  ::ReleaseSRWLockExclusive(&g_temporary_lock);
  // Handed on to the next handler, by default the one that ends the process
  // as Ctrl+C always does; one the program installed itself still decides.
  return FALSE;
}

// A temporary file in the folder of the target, which the console's ending
// events remove while it exists.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& directory) {
    const std::wstring folder = wide_name(directory);
    const bool separated = folder.back() == L'\\' || folder.back() == L'/' || folder.back() == L':';
    // A name no other writer picks: the process, the time, and a count for
    // the rare collision, which CREATE_NEW refuses rather than reuses.
    const std::uint64_t seed = ::GetTickCount64() ^ (std::uint64_t(::GetCurrentProcessId()) << 24);
    for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
      std::wstring suffix;
      for (std::uint64_t bits = seed + attempt * 0x9E37'79B9'7F4A'7C15; suffix.size() < 6; bits >>= 4) {
        suffix += L"0123456789abcdef"[bits & 15];
      }
      path_ = folder + (separated ? L"" : L"\\") + L".rankpic-" + suffix;
      ::AcquireSRWLockExclusive(&g_temporary_lock);
      // Shared for deletion, so that the handler can remove it while it is open.
      file_ = ::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
      if (file_ != INVALID_HANDLE_VALUE) arm();
      const DWORD error = ::GetLastError();
      ::ReleaseSRWLockExclusive(&g_temporary_lock);
      if (file_ != INVALID_HANDLE_VALUE || error != ERROR_FILE_EXISTS) {
        ::SetLastError(error);
        return;
      }
    }
  }
  ~TemporaryFile() {
    close();
    if (exists_) remove();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  HANDLE file() const { return file_; }
  bool close() { return file_ == INVALID_HANDLE_VALUE || ::CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE)); }

  // Moves the file over `target` in one step; from then on it is no longer
  // ours to remove.
  bool move_to(const std::wstring& target) {
    ::AcquireSRWLockExclusive(&g_temporary_lock);
    const bool moved =
        ::MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    const DWORD error = ::GetLastError();
    if (moved) {
      exists_ = false;
      disarm();
    }
    ::ReleaseSRWLockExclusive(&g_temporary_lock);
    ::SetLastError(error);
    return moved;
  }

  void remove() {
    const DWORD error = ::GetLastError();  // a caller may still want the reason of the step before
    ::AcquireSRWLockExclusive(&g_temporary_lock);
    ::DeleteFileW(path_.c_str());
    exists_ = false;
    disarm();
    ::ReleaseSRWLockExclusive(&g_temporary_lock);
    ::SetLastError(error);
  }

 private:
  // Called under the lock.
  void arm() {
    exists_ = true;
    if (g_temporary_path) return;  // another replace_file has the handler
    g_temporary_path = &path_;
    claimed_ = ::SetConsoleCtrlHandler(remove_temporary_and_end, TRUE) != 0;
    if (!claimed_) g_temporary_path = nullptr;
  }
  void disarm() {
    if (!claimed_) return;
    ::SetConsoleCtrlHandler(remove_temporary_and_end, FALSE);
    g_temporary_path = nullptr;
    claimed_ = false;
  }

  std::wstring path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool exists_ = false;
  bool claimed_ = false;
};

// What is not a file to replace, such as NUL or CON, or a named pipe, is
// written where it stands: a move over it would not reach whoever reads from
// it. Returns it opened for writing, or INVALID_HANDLE_VALUE for a file, a
// folder or nothing there yet.
HANDLE open_if_written_in_place(const std::wstring& target) {
  const HANDLE file = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || ::GetFileType(file) != FILE_TYPE_DISK) return file;
  ::CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8_name(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

std::FILE* open_file(const std::string& path, const char* mode) {
  return ::_wfopen(wide_name(path).c_str(), wide_name(mode).c_str());
}

std::string read_file(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  if (path.empty()) return "empty file name";
  const Handle file(open_for_reading(path));
  if (!file.valid()) return last_error_text();
  LARGE_INTEGER length{};
  const bool sized = ::GetFileType(file.get()) == FILE_TYPE_DISK && ::GetFileSizeEx(file.get(), &length);
  bytes.resize(std::min(limit, sized ? std::size_t(length.QuadPart) + 1 : std::size_t{1} << 16));
  std::size_t have = 0;
  while (have < limit) {
    if (have == bytes.size()) bytes.resize(std::min(limit, 2 * have));
    std::size_t got = 0;
    if (!read_into(file.get(), std::span(bytes).subspan(have), got)) {
      bytes.resize(have + got);
      return last_error_text();
    }
    have += got;
    if (have < bytes.size()) break;  // the file ended before the buffer did
  }
  bytes.resize(have);
  return {};
}

std::string read_file(const std::string& path, std::span<std::uint8_t> buffer, std::size_t& size) {
  size = 0;
  if (path.empty()) return "empty file name";
  const Handle file(open_for_reading(path));
  if (!file.valid()) return last_error_text();
  LARGE_INTEGER length{};
  if (::GetFileType(file.get()) == FILE_TYPE_DISK && ::GetFileSizeEx(file.get(), &length)) {
    map_in(buffer.data(), std::min(buffer.size(), std::size_t(length.QuadPart)));
  }
  return read_into(file.get(), buffer, size) ? std::string() : last_error_text();
}

std::string read_stream(std::FILE* file, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  // Binary: the C library would otherwise turn CR LF into LF and stop at ^Z.
  ::_setmode(::_fileno(file), _O_BINARY);
  bytes.resize(std::min(limit, std::size_t{1} << 16));
  std::size_t have = 0;
  while (have < limit) {
    if (have == bytes.size()) bytes.resize(std::min(limit, 2 * have));
    const std::size_t got = std::fread(bytes.data() + have, 1, bytes.size() - have, file);
    have += got;
    if (got == 0) break;
  }
  bytes.resize(have);
  return std::ferror(file) ? std::strerror(errno) : std::string();
}

// Windows has no non-blocking descriptors to wait on: the C library's reads
// wait by themselves.
int getc_waiting(std::FILE* file) { return std::getc(file); }

std::size_t fread_waiting(void* buffer, std::size_t size, std::FILE* file) { return std::fread(buffer, 1, size, file); }

std::string write_standard_output(std::span<const std::uint8_t> bytes) {
  if (std::fflush(stdout) != 0) return std::strerror(errno);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    return std::strerror(errno);
  }
  return {};
}

std::string replace_file(const std::string& path, std::span<const std::uint8_t> bytes, bool* directory_failed) {
  return replace_file(
      path,
      [bytes, given = false]() mutable { return std::exchange(given, true) ? std::span<const std::uint8_t>() : bytes; },
      directory_failed);
}

// Filled in the scratch memory and written: a mapped file here would gain
// little beside the flush.
std::string replace_file(const std::string& path, std::size_t size, std::span<std::uint8_t> scratch,
                         const std::function<bool(std::span<std::uint8_t>)>& fill, const std::string&,
                         bool* directory_failed) {
  if (directory_failed) *directory_failed = false;
  const std::span<std::uint8_t> bytes = scratch.first(size);
  if (!fill(bytes)) return {};
  return replace_file(path, std::span<const std::uint8_t>(bytes), directory_failed);
}

std::string replace_file(const std::string& path, const std::function<std::span<const std::uint8_t>()>& next_piece,
                         bool* directory_failed) {
  if (directory_failed) *directory_failed = false;
  if (path.empty()) return "empty file name";
  const std::wstring target = wide_name(path);
  if (const Handle device(open_if_written_in_place(target)); device.valid()) {
    bool ok = true;
    for (auto piece = next_piece(); ok && !piece.empty(); piece = next_piece()) ok = write_all(device.get(), piece);
    return ok ? std::string() : last_error_text();
  }

  // Windows keeps a read-only file from being replaced, as from being changed;
  // refused before anything is written.
  if (const DWORD attributes = ::GetFileAttributesW(target.c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return error_text(ERROR_ACCESS_DENIED);
  }
  const std::string directory = directory_of(path);
  TemporaryFile temporary(directory);
  if (temporary.file() == INVALID_HANDLE_VALUE) {
    if (directory_failed) *directory_failed = true;
    return "cannot create a file in " + directory + ": " + last_error_text();
  }
  bool ok = true;
  for (auto piece = next_piece(); ok && !piece.empty(); piece = next_piece()) ok = write_all(temporary.file(), piece);
  ok = ok && ::FlushFileBuffers(temporary.file());
  DWORD error = ok ? 0 : ::GetLastError();  // the first failure is the one to report
  if (!temporary.close() && ok) {
    ok = false;
    error = ::GetLastError();
  }
  if (ok && !temporary.move_to(target)) {
    ok = false;
    error = ::GetLastError();
  }
  return ok ? std::string() : error_text(error);  // a temporary left goes with its destructor
}

}  // namespace rankpic
