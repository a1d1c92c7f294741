# Cross-compiling for 64-bit Arm Linux with Debian's cross compiler, the
# tests run under user-mode emulation:
#   apt-get install g++-aarch64-linux-gnu qemu-user
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BINSIGN_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
# qemu's "max" CPU has every optional feature, the SHA-1 instructions among
# them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -cpu max)
