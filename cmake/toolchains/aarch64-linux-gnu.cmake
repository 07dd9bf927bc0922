# 64-bit ARM Linux (Debian: g++-aarch64-linux-gnu, qemu-user).
#   cmake -S . -B build-aarch64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake -DRANKPIC_BUILD_CONVERTER=OFF
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RANKPIC_CROSS_TRIPLE aarch64-linux-gnu)
set(RANKPIC_QEMU_NAME aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
