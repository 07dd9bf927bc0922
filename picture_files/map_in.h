// Memory a program is about to fill whole, mapped in with one call rather than
// a page fault at each first touch. Where a fault is dear (a virtual machine
// takes one the long way round), a picture's 188 pages faulted one by one cost
// more than the codec itself; mapped in at once they cost a fraction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rankpic {

// Maps in the pages of `size` bytes at `bytes`, writable, now. Only a hint:
// where the system cannot, the pages are mapped in as they are first touched.
void map_in(std::uint8_t* bytes, std::size_t size);

}  // namespace rankpic
