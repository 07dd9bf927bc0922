// A fresh folder for each Windows test, removed afterwards, and programs run
// there through CreateProcessW with their output captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace rankpic::test_support {

struct Outcome {
  unsigned long exit_code;
  std::string out, err;
};

std::string bytes_of(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `program` in the folder with `arguments`, each passed as one argument.
  Outcome run(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) const;

  // The names in the folder, sorted.
  std::vector<std::wstring> entries() const;

  std::filesystem::path dir_;
};

}  // namespace rankpic::test_support
