# Cross build for 64-bit Windows with Debian's mingw-w64 packages.
#
# The posix-threads flavour of the compiler is used: it carries the complete
# C++ threading library, and with the static runtime below the program file
# still needs nothing beyond the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(galejo_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${galejo_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${galejo_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${galejo_mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${galejo_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
