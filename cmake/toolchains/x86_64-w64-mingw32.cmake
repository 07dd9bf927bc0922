# 64-bit Windows from Debian's mingw-w64 with POSIX threads
# (g++-mingw-w64-x86-64-posix); the programs and tests run here under wine
# (wine64), quietly and with a Windows folder of their own in the build tree.
#   cmake -S . -B build-windows --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake -DRANKPIC_BUILD_CONVERTER=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and the threads library linked in, so that a program or the
# DLL runs by itself, with no mingw DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# Wine's own Windows folder takes a while to make the first time: builds side
# by side may share one (-DRANKPIC_WINEPREFIX=...).
if(NOT RANKPIC_WINEPREFIX)
  set(RANKPIC_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
endif()
find_program(RANKPIC_WINE wine)
if(RANKPIC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all WINEPREFIX=${RANKPIC_WINEPREFIX} ${RANKPIC_WINE})
endif()
