/*
 * Gives each Windows test a folder of its own under the temporary directory, made in SetUp and
 * removed with its contents in TearDown. run starts a program with that folder as its working
 * directory, standard input from NUL, and its output and errors captured through files beside the
 * folder. bytes_of and write_bytes move whole files as binary strings, and entries lists the
 * folder's names sorted, for tests to compare.
 */
#include "scratch_folder.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace rankpic::test_support {

namespace fs = std::filesystem;

namespace {

// One argument as the C runtime's command-line parser takes it apart again:
// quoted, a quote escaped, and backslashes doubled where a quote follows them.
std::wstring quoted(const std::wstring& argument) {
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote become 2n+1 so the quote is escaped; elsewhere they stay as they
    // are, since the parser takes them literally there. For example, a\"b becomes "a\\\"b".
    q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    q.push_back(c);
  }
  q.append(2 * backslashes, L'\\');
  return q + L"\"";
}

HANDLE inheritable_file(const fs::path& path, DWORD access, DWORD disposition) {
  // The handles are marked inheritable so that CreateProcessW, called with inheritance on, hands
  // them to the child.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string bytes_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void ScratchFolder::SetUp() {
  const fs::path base = fs::temp_directory_path();
  // Retries with a new attempt number until create_directory reports that it made the folder. The
  // process id and tick count keep concurrent tests apart.
  for (unsigned attempt = 0;; ++attempt) {
    dir_ = base / ("rankpic-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                   std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt));
    if (fs::create_directory(dir_)) break;
  }
}

void ScratchFolder::TearDown() {
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);  // read-only files go too
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

Outcome ScratchFolder::run(const fs::path& program, const std::vector<std::wstring>& arguments) const {
  // The output goes beside the folder, so that the folder holds only what the program made.
  const fs::path out = dir_.wstring() + L".out", err = dir_.wstring() + L".err";
  std::wstring command_line = quoted(program.wstring());
  for (const std::wstring& argument : arguments) command_line += L" " + quoted(argument);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = inheritable_file(out, GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = inheritable_file(err, GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION process{};
  const bool started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        dir_.c_str(), &startup, &process);
  // Stays all ones when the program could not be started.
  DWORD exit_code = ~DWORD{0};
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &exit_code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  // The handles are closed before the files are read and removed, since Windows refuses to delete
  // a file that is still open without delete sharing.
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) ::CloseHandle(handle);
  EXPECT_TRUE(started) << "cannot start " << program << ": error " << ::GetLastError();
  Outcome result{exit_code, bytes_of(out), bytes_of(err)};
  fs::remove(out);
  fs::remove(err);
  return result;
}

std::vector<std::wstring> ScratchFolder::entries() const {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().wstring());
  // Sorting gives a fixed order, whatever order the directory listing yields.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace rankpic::test_support
