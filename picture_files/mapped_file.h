// Files mapped into memory rather than copied through a buffer. For a picture
// read once, as the rankpic program reads one, the copy of 768 kB into fresh
// memory costs more than the codec takes to compress it; mapped, the file's
// own cached pages are read where they lie.
//
// A mapped file that another process cuts short while it is read, or whose
// new page the file system cannot store while it is written, would end the
// program by SIGBUS with no word of why. While a BusErrorGuard lives, such a
// fault on its bytes instead removes the new file of a replace_file in
// progress (so that nothing half-made is left), writes the guard's message to
// stderr and ends the program with exit status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rankpic {

// Guards the `size` bytes mapped at `start`, as above, with `message` (a whole
// line, kept by the caller for the guard's life). At most two at a time in a
// process, one for a file read and one for a file written; a third, or a
// system without SIGBUS (Windows), guards nothing. Signals not caused by a
// fault on guarded bytes meet the disposition they had before.
class BusErrorGuard {
 public:
  BusErrorGuard(const void* start, std::size_t size, const std::string& message);
  ~BusErrorGuard();
  BusErrorGuard(const BusErrorGuard&) = delete;
  BusErrorGuard& operator=(const BusErrorGuard&) = delete;

 private:
  int slot_ = -1;
};

class MappedFile {
 public:
  // Maps the first `limit` bytes, or fewer, of the regular file at `path`,
  // guarded with `fault_message`. Anything else (no such file, a pipe, a
  // device, an empty file, a system that cannot map it, Windows) leaves it
  // unmapped, and is not even opened: the caller then opens and reads it as
  // usual, and reports what is wrong in its own words.
  MappedFile(const std::string& path, std::size_t limit, std::string fault_message);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool mapped() const { return data_ != nullptr; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::string fault_message_;
  std::optional<BusErrorGuard> guard_;
};

}  // namespace rankpic
