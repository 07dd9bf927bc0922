#include "picture_files/map_in.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace rankpic {

void map_in(std::uint8_t* bytes, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (size == 0) return;
  const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(bytes) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(bytes) + size;
  // Older kernels refuse the advice (EINVAL); the pages then come on first touch.
  [[maybe_unused]] const int refused = ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  // Elsewhere (Windows among them) the pages come on first touch.
  (void)bytes;
  (void)size;
#endif
}

}  // namespace rankpic
