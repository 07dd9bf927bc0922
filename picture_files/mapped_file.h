// A file's bytes mapped into memory rather than read into a buffer. For a
// picture read once, as the rankpic program reads one, the copy of 768 kB into
// fresh memory costs more than the codec takes to compress it; mapped, the
// file's own cached pages are read where they lie.
//
// A mapped file that another process cuts short while it is read would end the
// program by SIGBUS with no word of why. While a MappedFile lives, such a fault
// on its bytes instead removes the new file of a replace_file in progress (so
// that nothing half-made is left), writes the message it was given to stderr
// and ends the program with exit status 1. One MappedFile at a time in a
// process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rankpic {

class MappedFile {
 public:
  // Maps the first `limit` bytes, or fewer, of the regular file open as
  // `descriptor`. Anything else (a pipe, a device, an empty file, a system
  // that cannot map it, Windows) leaves it unmapped: the caller then reads the
  // file as usual. The descriptor may be closed once this returns.
  MappedFile(int descriptor, std::size_t limit, std::string fault_message);
  // The same for the file at `path`, opened only if it is a regular file: a
  // named pipe is never opened here, so that its writer does not meet a
  // reader that goes away.
  MappedFile(const std::string& path, std::size_t limit, std::string fault_message);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool mapped() const { return data_ != nullptr; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void map(int descriptor, std::size_t limit);

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::string fault_message_;
};

}  // namespace rankpic
