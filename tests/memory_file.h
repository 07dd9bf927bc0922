// Bytes in memory as a C stream to read, for the readers that take a FILE*.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace rankpic::test_support {

// A stream reading `bytes` from the start, to be closed with std::fclose;
// null if none could be made. POSIX reads the bytes where they lie
// (fmemopen), so they must outlive the stream; Windows has no such call and
// gets a copy in a temporary file that goes when the stream is closed.
std::FILE* memory_file(std::span<const std::uint8_t> bytes);

}  // namespace rankpic::test_support
