/*
 * Gives the readers that take a FILE* a stream over bytes in memory. On POSIX, fmemopen reads the
 * bytes where they lie. On Windows, the bytes are copied into a temporary file marked
 * delete-on-close, and its handle is wrapped in a C stream rewound to the start.
 */
#include "memory_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace rankpic::test_support {

#ifndef _WIN32

std::FILE* memory_file(std::span<const std::uint8_t> bytes) {
  static std::uint8_t nothing = 0;  // fmemopen wants a buffer even for no bytes
  return ::fmemopen(bytes.empty() ? &nothing : const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
}

#else

std::FILE* memory_file(std::span<const std::uint8_t> bytes) {
  wchar_t folder[MAX_PATH + 1], path[MAX_PATH + 1];
  if (!::GetTempPathW(MAX_PATH + 1, folder) || !::GetTempFileNameW(folder, L"rkp", 0, path)) return nullptr;
  // Removed by the system once the stream's handle closes.
  const HANDLE file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  DWORD written = 0;
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0 || (!bytes.empty() && (!::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) ||
                                    written != bytes.size()))) {
    // Once _open_osfhandle has succeeded, the descriptor owns the handle, so only _close may
    // release it; before that, the handle itself is closed.
    fd < 0 ? ::CloseHandle(file) : ::_close(fd);
    return nullptr;
  }
  ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  std::FILE* stream = ::_fdopen(fd, "rb");
  if (!stream) ::_close(fd);
  return stream;
}

#endif

}  // namespace rankpic::test_support
