# What every Linux cross build here shares: Debian's cross compilers for
# BINSIGN_CROSS_TRIPLE, the target's libraries and headers from its root,
# static executables (they then need no target libraries on the host to run
# under user-mode emulation), and the emulator that runs the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${BINSIGN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BINSIGN_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${BINSIGN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
