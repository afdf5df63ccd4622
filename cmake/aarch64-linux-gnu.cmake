# Cross-compiling the Linux desktop program for 64-bit ARM (Debian's arm64)
# on an amd64 Debian system with the arm64 architecture added: Debian's
# crossbuild-essential-arm64, the :arm64 development packages of Qt 6 and of
# the libraries the backend links, and Qt's host tools (moc) from the amd64
# qt6-base-dev-tools.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# scripts/arm64-lane.sh builds, packages and tries it in chroots of its own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(galejo_cross_triple aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${galejo_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${galejo_cross_triple}-g++)
# The arm64 libraries' .pc files, from the multiarch folders.
set(PKG_CONFIG_EXECUTABLE ${galejo_cross_triple}-pkg-config CACHE FILEPATH "pkg-config of the target")
set(CMAKE_LIBRARY_ARCHITECTURE ${galejo_cross_triple})

# Programs run at build time are this machine's; the libraries, headers and
# CMake packages found are the target's (Debian's multiarch keeps both
# under /usr).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Qt's own tools, which run here, from the amd64 packages.
set(QT_HOST_PATH /usr CACHE PATH "where this machine's Qt tools are")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "their CMake packages")

# cpack would otherwise name the package, and mark it, after the machine
# that packs it: an amd64 .deb around an arm64 program.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
