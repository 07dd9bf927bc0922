// Whole-file reads and writes for the programs. Errors come back as text that
// names the reason; the caller adds the file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace rankpic {

// Reads the file at `path`, but never more than `limit` bytes of it.
std::string read_file(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes);

// The same from an open file such as stdin, read through its descriptor (so
// nothing may have been read from it through stdio yet): reads until its end or
// `limit` bytes, whichever comes first, so an endless pipe cannot keep it reading.
std::string read_stream(std::FILE* file, std::size_t limit, std::vector<std::uint8_t>& bytes);

// Writes all of `bytes` to standard output, whatever it is: a pipe takes them
// in pieces, a terminal or file at once.
std::string write_standard_output(std::span<const std::uint8_t> bytes);

// Replaces the file at `path` with `bytes` in one step: they go to a new file in
// the same directory, which is renamed over `path` only once it is complete and
// closed. A failed write leaves an existing file exactly as it was.
std::string replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

// The same for a file made a piece at a time: `next_piece` returns the next
// bytes, valid until it is called again, and an empty span after the last.
std::string replace_file(const std::string& path, const std::function<std::span<const std::uint8_t>()>& next_piece);

}  // namespace rankpic
