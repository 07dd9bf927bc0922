/* The WebAssembly module is the library and nothing else: every function it
 * exports is librankpic's own C interface (or the allocator's), named in
 * web/CMakeLists.txt. CMake links no program without a source file of its
 * own, so this one stands for the module and checks that the interface it
 * exports compiles as C under Emscripten. */
#include "rankpic/rankpic.h"
