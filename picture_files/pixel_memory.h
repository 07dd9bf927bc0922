// Asking the system for large pages under a picture's pixels.
#pragma once

#include "picture_files/picture.h"

namespace rankpic {

// Asks for the 2 MiB pages that lie wholly within `pixels` to be taken as
// such (Linux's transparent huge pages, where they are allowed on request;
// elsewhere nothing). Pixel memory is taken unwritten, and the first write to
// each 4 KiB page costs a fault: for a picture decoded shrunk, where decoding
// is cheap, those faults are a tenth of the time. Only for pixels written in
// order, row after row: a large page becomes resident whole at its first
// write, so pixels written a few to each row all over the picture (a JPEG
// turned on its side) would make the whole picture resident at once, where a
// file that ends early should cost only what it wrote.
void prefer_large_pages(Bytes& pixels);

}  // namespace rankpic
