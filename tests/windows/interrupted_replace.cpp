// Ctrl+C while replace_file writes removes the temporary file and ends the
// program, leaving the old file as it was. One program in two roles: run
// without arguments it is the test, which starts itself again as the writer
// in the same console and checks what the writer left; the writer raises
// Ctrl+C in the middle of its write. Needs a console, as Ctrl+C does (under
// wine, a terminal: ctest runs it through script).
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "picture_files/file_io.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kWriterSurvived = 3;  // the writer's exit when Ctrl+C did not end it

std::string bytes_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int write_and_interrupt(const fs::path& target) {
  const std::string piece(1 << 16, 'n');
  int pieces = 0;
  rankpic::replace_file(target.string(), [&]() -> std::span<const std::uint8_t> {
    if (++pieces == 2) {
      std::ofstream(target.parent_path() / "raised") << "raised";
      if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) std::fprintf(stderr, "no Ctrl+C: %lu\n", ::GetLastError());
      ::Sleep(10'000);  // the handler ends the program long before
    }
    return {reinterpret_cast<const std::uint8_t*>(piece.data()), pieces < 4 ? piece.size() : 0};
  });
  return int(kWriterSurvived);
}

int check(const char* self) {
  // The Ctrl+C reaches every process of the console, this one too: it stays.
  ::SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  const fs::path folder =
      fs::temp_directory_path() / ("rankpic-interrupted-" + std::to_string(::GetCurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directory(folder);
  std::ofstream(folder / "a", std::ios::binary) << "previous a";

  std::wstring command_line = L"\"" + fs::absolute(self).wstring() + L"\" \"" + (folder / "a").wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    std::fprintf(stderr, "cannot start the writer: %lu\n", ::GetLastError());
    return 1;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  int failed = 0;
  const auto expect = [&failed](bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "failed: %s\n", what);
    failed += !ok;
  };
  expect(fs::exists(folder / "raised"), "the writer raised Ctrl+C in the middle of its write");
  expect(exit_code != kWriterSurvived, "Ctrl+C ended the writer");
  expect(bytes_of(folder / "a") == "previous a", "the old file is as it was");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  expect(entries == 2, "no temporary file is left: only a and the writer's mark");
  fs::remove_all(folder);
  std::printf("%d passed, %d failed\n", 4 - failed, failed);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return argc > 1 ? write_and_interrupt(argv[1]) : check(argv[0]); }
