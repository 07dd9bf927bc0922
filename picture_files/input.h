// Input for the picture readers: a file or pipe read through a counter that
// stops at a limit, so that no file, however long or endless, keeps a reader
// going. The first bytes can be looked at before a reader takes them, to tell
// the format from the content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rankpic {

class Input {
 public:
  // Reads `file` (not closed here) from where it stands, at most `limit` bytes.
  Input(std::FILE* file, std::uint64_t limit);

  // Up to `count` first bytes, fewer if the input is shorter; they stay to be read.
  std::span<const std::uint8_t> peek(std::size_t count);

  // Reads up to `count` bytes and returns how many came: fewer at the end of
  // the input, at the limit, or on a read error.
  std::size_t read(void* data, std::size_t count);

  // Reads everything up to the end of the input or `most` bytes in all,
  // whichever comes first, appending to `bytes`.
  void read_rest(std::uint64_t most, std::vector<std::uint8_t>& bytes);

  // Lowers or raises the limit, with the words that say what it bounds
  // ("before the pixels"); never below what has been read.
  void set_limit(std::uint64_t limit, std::string_view what);

  std::uint64_t consumed() const { return consumed_; }
  // The reason a read failed, or an empty string if none did.
  std::string read_error() const;
  bool limit_reached() const { return limit_reached_; }

  // Why a read came up short: the read error, the limit, or else `short_input`
  // ("truncated PNG"), the input having ended.
  std::string why_short(std::string_view short_input) const;

 private:
  std::FILE* file_;
  std::uint64_t limit_;
  std::string limit_words_;
  std::uint64_t consumed_ = 0;
  std::vector<std::uint8_t> peeked_;  // read from the file, not yet handed out
  std::size_t peeked_taken_ = 0;
  bool limit_reached_ = false;
  int error_ = 0;  // errno of a failed read
};

}  // namespace rankpic
