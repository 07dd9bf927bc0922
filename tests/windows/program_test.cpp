// The rankpic program on Windows end to end, each test in a folder of its
// own: the recorded bytes both ways, an existing output replaced whole and in
// one step, a failed write that leaves the old file and no temporary, and
// file names beyond the system's code page.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace rankpic {
namespace {

namespace fs = std::filesystem;

using test_support::bytes_of;
using test_support::Outcome;
using test_support::write_bytes;

const fs::path kProgram = fs::absolute(RANKPIC_PROGRAM);
const fs::path kAstronaut = fs::absolute(RANKPIC_PICTURES_DIR "/astronaut.ppm");

std::string md5_of(const std::string& bytes) {
  unsigned char digest[16] = {};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  const bool hashed = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) == 0 &&
                      ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
                      ::BCryptHashData(hash, reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                                       ULONG(bytes.size()), 0) == 0 &&
                      ::BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  if (hash) ::BCryptDestroyHash(hash);
  if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  EXPECT_TRUE(hashed) << "no MD5 from the system";
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}

// tests/outputs.md5: the recorded checksum of each output, by name.
std::map<std::string, std::string> recorded_outputs() {
  std::ifstream file(fs::absolute(RANKPIC_OUTPUTS_MD5));
  std::map<std::string, std::string> recorded;
  for (std::string sum, name; file >> sum >> name;) recorded[name] = sum;
  return recorded;
}

class Program : public test_support::ScratchFolder {
 protected:
  Outcome rankpic(const std::vector<std::wstring>& arguments) const { return run(kProgram, arguments); }
};

TEST_F(Program, CompressesAndExpandsToTheRecordedBytes) {
  const auto recorded = recorded_outputs();
  ASSERT_EQ(recorded.count("astronaut.standard"), 1u);
  fs::copy_file(kAstronaut, dir_ / "astronaut.ppm");

  const Outcome compress = rankpic({L"astronaut.ppm"});
  EXPECT_EQ(compress.exit_code, 0u);
  EXPECT_EQ(compress.out + compress.err, "");
  EXPECT_EQ(md5_of(bytes_of(dir_ / "a")), recorded.at("astronaut.standard"));

  const Outcome expand = rankpic({});
  EXPECT_EQ(expand.exit_code, 0u);
  EXPECT_EQ(expand.out + expand.err, "");
  EXPECT_EQ(md5_of(bytes_of(dir_ / "b")), recorded.at("astronaut.decoded.ppm"));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{L"a", L"astronaut.ppm", L"b"})) << "no temporary file left behind";
}

// Longer old files than the new ones: a write over them in place would leave
// their tails.
TEST_F(Program, ReplacesExistingOutputsWhole) {
  const auto recorded = recorded_outputs();
  fs::copy_file(kAstronaut, dir_ / "astronaut.ppm");
  write_bytes(dir_ / "a", std::string(5'000'000, 'a'));
  write_bytes(dir_ / "b", std::string(1'000'000, 'b'));
  ASSERT_EQ(rankpic({L"astronaut.ppm"}).exit_code, 0u);
  ASSERT_EQ(rankpic({}).exit_code, 0u);
  EXPECT_EQ(md5_of(bytes_of(dir_ / "a")), recorded.at("astronaut.standard"));
  EXPECT_EQ(md5_of(bytes_of(dir_ / "b")), recorded.at("astronaut.decoded.ppm"));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{L"a", L"astronaut.ppm", L"b"}));
}

TEST_F(Program, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  fs::copy_file(kAstronaut, dir_ / "astronaut.ppm");
  ASSERT_EQ(rankpic({L"astronaut.ppm"}).exit_code, 0u);
  const std::string stream = bytes_of(dir_ / "a");

  // An "a" that Windows does not let anyone replace: read-only, or open in
  // another program that shares it for reading only.
  ASSERT_TRUE(::SetFileAttributesW((dir_ / "a").c_str(), FILE_ATTRIBUTE_READONLY));
  const Outcome read_only = rankpic({L"astronaut.ppm"});
  EXPECT_EQ(read_only.exit_code, 1u);
  EXPECT_EQ(read_only.err.rfind("rankpic: a: ", 0), 0u) << read_only.err;
  EXPECT_TRUE(bytes_of(dir_ / "a") == stream);
  ASSERT_TRUE(::SetFileAttributesW((dir_ / "a").c_str(), FILE_ATTRIBUTE_NORMAL));
  {
    const HANDLE open_elsewhere = ::CreateFileW((dir_ / "a").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(open_elsewhere, INVALID_HANDLE_VALUE);
    const Outcome in_use = rankpic({L"astronaut.ppm"});
    ::CloseHandle(open_elsewhere);
    EXPECT_EQ(in_use.exit_code, 1u);
    EXPECT_EQ(in_use.err.rfind("rankpic: a: ", 0), 0u) << in_use.err;
    EXPECT_TRUE(bytes_of(dir_ / "a") == stream);
  }

  // A "b" that is a folder: no file replaces it.
  fs::create_directory(dir_ / "b");
  const Outcome folder = rankpic({});
  EXPECT_EQ(folder.exit_code, 1u);
  EXPECT_EQ(folder.err.rfind("rankpic: b: ", 0), 0u) << folder.err;
  EXPECT_TRUE(fs::is_directory(dir_ / "b"));

  // A picture that is not there leaves "a" as it was, and says so in the C
  // library's words, on a line of text as Windows ends it.
  const Outcome missing = rankpic({L"missing.ppm"});
  EXPECT_EQ(missing.exit_code, 1u);
  EXPECT_EQ(missing.err, "rankpic: missing.ppm: No such file or directory\r\n");
  EXPECT_TRUE(bytes_of(dir_ / "a") == stream);
  EXPECT_EQ(entries(), (std::vector<std::wstring>{L"a", L"astronaut.ppm", L"b"}));
}

// Names outside the code page Windows hands a narrow main(): the program
// takes its arguments from the wide command line and opens files by wide
// names, and names them in UTF-8.
TEST_F(Program, TakesAnyFileNameAndNamesItInUtf8) {
  const std::wstring name = L"astronaut \u00e4\u20ac\u4e2d.ppm";
  fs::copy_file(kAstronaut, dir_ / name);
  const Outcome compress = rankpic({name});
  EXPECT_EQ(compress.exit_code, 0u) << compress.err;
  EXPECT_EQ(md5_of(bytes_of(dir_ / "a")), recorded_outputs().at("astronaut.standard"));

  const Outcome missing = rankpic({L"m\u00efssing \u4e2d.ppm"});
  EXPECT_EQ(missing.exit_code, 1u);
  EXPECT_EQ(missing.err, "rankpic: m\xc3\xafssing \xe4\xb8\xad.ppm: No such file or directory\r\n");
}

}  // namespace
}  // namespace rankpic
