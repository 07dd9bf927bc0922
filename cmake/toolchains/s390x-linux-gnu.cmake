# IBM Z Linux, a big-endian machine (Debian: g++-s390x-linux-gnu, qemu-user).
#   cmake -S . -B build-s390x --toolchain cmake/toolchains/s390x-linux-gnu.cmake -DRANKPIC_BUILD_CONVERTER=OFF
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(RANKPIC_CROSS_TRIPLE s390x-linux-gnu)
set(RANKPIC_QEMU_NAME s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
