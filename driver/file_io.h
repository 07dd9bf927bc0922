// Whole-file reads and writes for the programs. Errors come back as text that
// names the reason; the caller adds the file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rankpic {

// Reads the file at `path`, but never more than `limit` bytes of it.
std::string read_file(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes);

// Replaces the file at `path` with `bytes` in one step: they go to a new file in
// the same directory, which is renamed over `path` only once it is complete and
// closed. A failed write leaves an existing file exactly as it was.
std::string replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace rankpic
