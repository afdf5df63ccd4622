# What both Windows cross builds share, with Debian's mingw-w64 packages;
# the toolchain file of each (mingw-w64-x86_64.cmake, mingw-w64-i686.cmake)
# names its processor and target triple, then includes this.
#
# The posix-threads flavour of the compiler is used: it carries the complete
# C++ threading library, and with the static runtime the program file still
# needs nothing beyond the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${galejo_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${galejo_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${galejo_mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${galejo_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
