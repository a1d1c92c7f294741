# Cross-compiling for 64-bit IBM Z Linux, a big-endian target, with Debian's
# cross compiler; the tests run under user-mode emulation:
#   apt-get install g++-s390x-linux-gnu qemu-user
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(BINSIGN_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
