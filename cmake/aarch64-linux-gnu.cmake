# Cross-compiling for 64-bit Arm Linux with Debian's cross compiler, the
# tests run under user-mode emulation:
#   apt-get install g++-aarch64-linux-gnu qemu-user
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static executables need no Arm libraries on the host to run.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# qemu's "max" CPU has every optional feature, the SHA-1 instructions among
# them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -cpu max)
