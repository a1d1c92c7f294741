# Cross-compiling for a bare-metal Cortex-M3 with Debian's arm-none-eabi
# GCC (apt-get install gcc-arm-none-eabi); no C library is used.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
# Nothing can be linked and run while CMake probes the compiler.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-mcpu=cortex-m3 -mthumb -ffreestanding")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -nostartfiles")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The binsign package holds host executables and sources: it is found on
# the host, not in a target root.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
