# A Linux machine of another processor, from Debian's cross compilers
# (g++-TRIPLE) with the target's C and C++ libraries in /usr/TRIPLE; the
# programs and tests run here under qemu-user, which finds the target's
# libraries there. Included by the toolchain file of each processor, which sets
# RANKPIC_CROSS_TRIPLE and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${RANKPIC_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RANKPIC_CROSS_TRIPLE}-g++)

# Libraries, headers and packages for the target only: the build machine's
# would link, or be found, and be wrong. Programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${RANKPIC_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${RANKPIC_CROSS_TRIPLE}/pkgconfig:/usr/${RANKPIC_CROSS_TRIPLE}/lib/pkgconfig)

# qemu-user from Debian's qemu-user, or its static build from qemu-user-static.
find_program(RANKPIC_QEMU NAMES qemu-${RANKPIC_QEMU_NAME} qemu-${RANKPIC_QEMU_NAME}-static)
if(RANKPIC_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RANKPIC_QEMU} -L /usr/${RANKPIC_CROSS_TRIPLE})
endif()
